/*
 * Describes a Linux machine from files under /etc and /sys and from system calls. File paths are
 * put below root(), so another tree can replace the files, but uname() still reports the running
 * kernel. Most text answers pass through a chain of sources, taking the next when one is missing
 * or empty, and end in a fixed text or the BaseSystem answer. The build's target decides through
 * kX86Facts whether release id, cluster and NUMA answers are read or left to BaseSystem.
 */
#include "base/gadget/linux_system.h"

#include <dirent.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "base/file_path.h"
#include "base/gadget/topology/numa_nodes.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/system_basics.h"

namespace base {
namespace {

constexpr char kDmiDirectory[] = "/sys/class/dmi/id";
constexpr char kNetDirectory[] = "/sys/class/net";
// ARPHRD_ETHER in the interface's "type" file.
constexpr int32_t kEthernetType = 1;

// Chosen by the build's target, like the platform facts. The Arm answers of
// the release id, the clusters and the NUMA nodes are fixed defaults; an
// x86_64 build reports what its machine has.
#if defined(__x86_64__)
constexpr bool kX86Facts = true;
#else
constexpr bool kX86Facts = false;
#endif

// An empty text becomes "N/A".
std::string or_not_available(std::string text) { return text.empty() ? "N/A" : text; }

}  // namespace

LinuxSystem::LinuxSystem(std::string root) : BaseSystem(std::move(root)) {}

LinuxSystem::~LinuxSystem() = default;

int32_t LinuxSystem::system_kind() const { return 1; }

// The key may stand anywhere in the line, so callers need a key that no earlier line contains by
// chance. A match with an empty value, such as KEY="", does not end the search.
bool LinuxSystem::read_release_value(std::istream& in, const std::string& key,
                                     std::string& value) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(key) == std::string::npos) continue;
    std::string candidate = line;
    const size_t first = line.find('"');
    if (first != std::string::npos) {
      const size_t last = line.rfind('"');
      // In PRETTY_NAME="Foo 1" the quotes are at 12 and 18, so substr(13, 5) gives Foo 1. With a
      // lone quote both searches find the same position, and the rest of the line is taken.
      candidate = last == first ? line.substr(first + 1) : line.substr(first + 1, last - first - 1);
    }
    if (!candidate.empty()) {
      value = candidate;
      return true;
    }
  }
  return false;
}

bool LinuxSystem::read_os_release_field(std::istream& in, const std::string& key,
                                        std::string& value) {
  // Including the "=" and matching at the line start keeps the key "ID" from accepting "ID_LIKE="
  // or "VERSION_ID=", which read_release_value() would do.
  const std::string prefix = key + "=";
  std::string line;
  while (std::getline(in, line)) {
    if (!starts_with(line, prefix)) continue;
    std::string candidate = line.substr(prefix.size());
    // The size test keeps a single quote character from counting as both ends of a pair; unmatched
    // quotes stay in the value.
    if (candidate.size() >= 2 && (candidate.front() == '"' || candidate.front() == '\'') &&
        candidate.back() == candidate.front())
      candidate = candidate.substr(1, candidate.size() - 2);
    if (!candidate.empty()) {
      value = candidate;
      return true;
    }
  }
  return false;
}

std::string LinuxSystem::os_release_id() const {
  if (!kX86Facts) return BaseSystem::os_release_id();
  std::ifstream in(root() + "/etc/os-release");
  std::string id;
  // The result can be ignored: a missing file or field leaves `id` empty, which is the answer
  // wanted.
  read_os_release_field(in, "ID", id);
  return id;
}

std::string LinuxSystem::os_name() const {
  std::string value;
  {
    std::ifstream in(root() + "/etc/os-release");
    if (in.is_open() && read_release_value(in, "PRETTY_NAME", value)) return value;
  }
  {
    std::ifstream in(root() + "/etc/lsb-release");
    if (in.is_open() && read_release_value(in, "DISTRIB_DESCRIPTION", value)) return value;
  }
  return kernel();
}

std::string LinuxSystem::kernel() const {
  struct utsname names;
  // An empty answer here also becomes the answer of os_name() when neither release file has a
  // value.
  if (uname(&names) != 0) return "";
  return fmt::format("{} {} {}", names.sysname, names.release, names.machine);
}

std::string LinuxSystem::read_dmi_id(const std::string& name) const {
  const FilePath path = FilePath(root() + kDmiDirectory).append(FilePath(name));
  std::ifstream in(path.value());
  if (!in.is_open()) return "";
  std::string line;
  std::getline(in, line);
  return is_printable_ascii_string(line) ? line : "";
}

std::string LinuxSystem::model() const {
  const std::string vendor = read_dmi_id("sys_vendor");
  const std::string product = read_dmi_id("product_name");
  // The trim removes the blank left over when only one of the two is present.
  if (!vendor.empty() || !product.empty()) return trim(fmt::format("{} {}", vendor, product));

  std::ifstream in(root() + "/sys/firmware/devicetree/base/model");
  std::string line;
  while (std::getline(in, line)) {
    // The device tree stores the model NUL-terminated.
    const std::string text = trim(trim_null(line));
    if (!text.empty()) return text;
  }
  return "N/A";
}

std::string LinuxSystem::motherboard() const {
  // With both parts missing the format gives a single blank, which trims to empty and so becomes
  // "N/A".
  return or_not_available(
      trim(fmt::format("{} {}", read_dmi_id("board_vendor"), read_dmi_id("board_name"))));
}

std::string LinuxSystem::bios() const {
  return trim(fmt::format("{} {}", read_dmi_id("bios_vendor"), read_dmi_id("bios_version")));
}

std::string LinuxSystem::chassis_manufacturer() const {
  const FilePath path = FilePath(root() + kDmiDirectory).append(FilePath("chassis_vendor"));
  std::ifstream in(path.value());
  if (in.good()) {
    std::string line;
    std::getline(in, line);
    // good() is false once getline() has run into the end of the file, so the text counts only
    // when a newline follows it, as sysfs attributes normally have.
    if (in.good() && is_printable_ascii_string(line)) return line;
  }
  return BaseSystem::chassis_manufacturer();
}

uint64_t LinuxSystem::chassis_type() const {
  const FilePath path = FilePath(root() + kDmiDirectory).append(FilePath("chassis_type"));
  std::ifstream in(path.value());
  if (in.good()) {
    uint64_t type = 0;
    in >> type;
    // The newline after the number matters here too: digits that run up to the end of the file set
    // eofbit, and the BaseSystem answer is used.
    if (in.good()) return type;
  }
  return BaseSystem::chassis_type();
}

uint64_t LinuxSystem::cluster_cores(int32_t index) const {
  if (!kX86Facts || index != 0) return BaseSystem::cluster_cores(index);
  return core_count();
}

uint64_t LinuxSystem::cluster_threads(int32_t index) const {
  if (!kX86Facts || index != 0) return BaseSystem::cluster_threads(index);
  return thread_count();
}

uint64_t LinuxSystem::cluster_maximum_frequency(int32_t index) const {
  if (!kX86Facts || index != 0) return BaseSystem::cluster_maximum_frequency(index);
  return processor_frequency();
}

uint64_t LinuxSystem::numa_node_count() const {
  if (!kX86Facts) return BaseSystem::numa_node_count();
  return read_numa_node_count(root());
}

// The qualification is needed: a plain memory_size() would find this member and call itself
// without end.
uint64_t LinuxSystem::memory_size() const { return base::memory_size(); }

bool LinuxSystem::is_wireless_interface(const std::string& name) const {
  return FilePath(root() + kNetDirectory + "/" + name + "/phy80211").exists();
}

// Each step decides only when the two names differ in it, which keeps the order strict, as
// std::sort requires. For example, wlan0, eth0 and eno1 sort to eno1, eth0, wlan0. The wireless
// test looks at the file system on each comparison that gets that far.
bool LinuxSystem::interface_before(const std::string& a, const std::string& b) const {
  const auto onboard = [](const std::string& name) {
    return name.size() > 3 && starts_with(name, "eno");
  };
  if (onboard(a) != onboard(b)) return onboard(a);
  const bool wireless_a = is_wireless_interface(a);
  const bool wireless_b = is_wireless_interface(b);
  if (wireless_a != wireless_b) return !wireless_a;
  return a < b;
}

std::string LinuxSystem::mac_address() const {
  const std::string directory = root() + kNetDirectory;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    LOG(WARNING) << "Error opening directory " << directory;
    return "";
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    // Copied because the next readdir() may overwrite the entry.
    const std::string name = entry->d_name;
    // Loopback, bridges, tunnels and the like live under the virtual tree.
    if (FilePath(root() + "/sys/devices/virtual/net/" + name).exists()) continue;
    std::ifstream type_file(directory + "/" + name + "/type");
    // An entry without a readable type file leaves this at 0 and the stream failed, so it is not
    // collected.
    int32_t type = 0;
    type_file >> type;
    if (type_file.good() && type == kEthernetType) names.push_back(name);
  }
  closedir(dir);

  std::sort(names.begin(), names.end(),
            [this](const std::string& a, const std::string& b) { return interface_before(a, b); });
  // An interface whose address cannot be read or is empty is passed over in favour of the next in
  // order.
  for (const std::string& name : names) {
    std::ifstream address_file(directory + "/" + name + "/address");
    std::string address;
    std::getline(address_file, address);
    if (address_file.good() && !address.empty()) return address;
  }
  return "";
}

}  // namespace base
