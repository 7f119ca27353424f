#include "base/gadget/topology/sysfs_topology.h"

#include <dirent.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <regex>

#include "base/file_path.h"
#include "base/logging.h"

namespace base {
namespace {

// -1 for a file that does not open or holds only white space; otherwise the
// integer at its start, or 0 when the text there is not one.
int32_t read_id(const FilePath& path) {
  std::ifstream in(path.value());
  if (!in.is_open()) return -1;
  in >> std::ws;
  if (in.eof()) return -1;
  int32_t value = 0;
  if (!(in >> value)) return 0;
  return value;
}

}  // namespace

bool read_sysfs_topology(CpuTopology& topology, const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    LOG(ERROR) << "Unable to open " << directory;
    return false;
  }
  static const std::regex kCpuEntry("cpu(\\d+)");
  const FilePath base(directory);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    std::smatch match;
    if (!std::regex_match(name, match, kCpuEntry)) continue;
    const std::string digits = match[1].str();
    int32_t cpu = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cpu);
    if (error != std::errc() || end != digits.data() + digits.size()) continue;

    const FilePath path = base.append(FilePath(name));
    const int32_t core = read_id(path.append(FilePath("topology/core_id")));
    int32_t cluster, package;
    const FilePath cluster_file = path.append(FilePath("topology/cluster_id"));
    if (cluster_file.exists()) {
      cluster = read_id(cluster_file);
      package = read_id(path.append(FilePath("topology/physical_package_id")));
    } else {
      // Older kernels have no clusters: each package becomes one cluster of
      // a single package -1.
      cluster = read_id(path.append(FilePath("topology/physical_package_id")));
      package = -1;
    }
    add_topology_entry(topology, package, cluster, core, cpu);
  }
  closedir(dir);
  return true;
}

}  // namespace base
