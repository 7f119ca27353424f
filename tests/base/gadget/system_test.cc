/*
 * Checks the facts that LinuxSystem gathers about a machine and the functions that hand out the
 * current system. A LinuxSystem takes a root directory for the files it reads, so a test can point
 * it at a fixture, a ScratchRoot filled on the spot or a missing directory and compare exact
 * answers. The release file parsers are tried directly on text streams. Some expected values
 * depend on the build target and are chosen by the preprocessor. Tests of the real machine check
 * ranges and agreement between sources instead, and the last one must restore the current system
 * because the whole process shares it.
 */
#include "base/gadget/system.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/gadget/linux_system.h"
#include "base/system_basics.h"
#include "gadget_test_support.h"

namespace base {
namespace {

using gadget_test::fixture_root;
using gadget_test::missing_root;
using gadget_test::ScratchRoot;

// The text os_name() falls back on when no release file gives a name. It has to be computed, since
// a fixture root does not change what uname reports.
std::string uname_text() {
  struct utsname names;
  uname(&names);
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

// The key may stand anywhere in the line. The value runs from the first quote to the last; with
// one quote it is the rest of the line, and with none it is the whole line, key included. So a
// comment that mentions the key in its quoted text wins over the assignment after it.
TEST(ReleaseValueTest, FirstNonEmptyValueOfALineWithTheKey) {
  const struct {
    const char* name;
    const char* text;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"quoted", "NAME=\"x\"\nPRETTY_NAME=\"Acme 1\"\n", "PRETTY_NAME", true, "Acme 1"},
      {"unquoted keeps the whole line", "PRETTY_NAME=Acme 1\n", "PRETTY_NAME", true,
       "PRETTY_NAME=Acme 1"},
      {"one quote gives the rest", "PRETTY_NAME=\"Acme 1\n", "PRETTY_NAME", true, "Acme 1"},
      {"first to last quote", "K=\"a \"b\" c\"", "K", true, "a \"b\" c"},
      {"empty value is skipped", "PRETTY_NAME=\"\"\nPRETTY_NAME=\"Later\"\n", "PRETTY_NAME", true,
       "Later"},
      {"key inside another value", "COMMENT=\"PRETTY_NAME soon\"\nPRETTY_NAME=\"Acme\"\n",
       "PRETTY_NAME", true, "PRETTY_NAME soon"},
      {"case-sensitive", "pretty_name=\"Acme\"\n", "PRETTY_NAME", false, "unchanged"},
      {"only empty values", "PRETTY_NAME=\"\"\n", "PRETTY_NAME", false, "unchanged"},
      {"empty key takes any line", "\nfirst\n", "", true, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    // Shows that a search without a result leaves the caller's string as it was.
    std::string value = "unchanged";
    EXPECT_EQ(LinuxSystem::read_release_value(in, c.key, value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// Unlike read_release_value, this function compares the whole name before the equals sign:
// VERSION_ID and ID_LIKE are passed over, and a leading blank spoils the match. A pair of matching
// quotes is removed, while a lone one stays part of the value.
TEST(ReleaseValueTest, OsReleaseFieldIsTheExactKey) {
  const struct {
    const char* name;
    const char* text;
    bool found;
    const char* value;
  } cases[] = {
      {"a longer key holding ID comes first", "VERSION_ID=\"12\"\nID=debian\n", true, "debian"},
      {"double quotes", "ID=\"acme\"\n", true, "acme"},
      {"single quotes", "ID='acme'\n", true, "acme"},
      {"unmatched quote stays", "ID=\"acme\n", true, "\"acme"},
      {"empty value is skipped", "ID=\nID=\"\"\nID=later\n", true, "later"},
      {"only other keys", "ID_LIKE=debian\nVERSION_ID=12\n", false, "unchanged"},
      {"indented line is no assignment", " ID=acme\n", false, "unchanged"},
      {"no text", "", false, "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    std::string value = "unchanged";
    EXPECT_EQ(LinuxSystem::read_os_release_field(in, "ID", value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// The answers of LinuxSystem that come from files, per fixture root.
TEST(LinuxSystemTest, MachineFactsFromFiles) {
  const std::string kernel = uname_text();
  const struct {
    std::string root;
    std::string os_name, model, motherboard, bios;
  } cases[] = {
      // sys_vendor holds a control byte (counts as empty): the device-tree
      // model, NUL-terminated, stands in.
      {fixture_root("arm_big_little"), "Acme Linux 12 (bookworm)", "Acme Board 7", "N/A", ""},
      // PRETTY_NAME="" is passed over and the key also matches inside a value;
      // single DMI parts leave no stray blank.
      {fixture_root("arm_no_cluster"), "see PRETTY_NAME in the manual", "Box 9", "B-1", "1.2"},
      // An unquoted value is the whole line; a device tree of NULs and blanks
      // gives no model.
      {fixture_root("arm_missing_topology"), "PRETTY_NAME=Acme Linux", "N/A", "N/A", ""},
      // Only empty values in both release files: the kernel text.
      {fixture_root("arm_smt"), kernel, "N/A", "N/A", ""},
      // No os-release: lsb-release.
      {fixture_root("x86_fallback"), "Acme 1.0", "Acme Box 9", "Acme B-1", "Acme 2.3"},
      {missing_root(), kernel, "N/A", "N/A", ""},
  };
  // Where nothing usable is found, model and motherboard answer "N/A", bios an empty string and
  // os_name the uname text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const LinuxSystem system(c.root);
    EXPECT_EQ(system.os_name(), c.os_name);
    EXPECT_EQ(system.model(), c.model);
    EXPECT_EQ(system.motherboard(), c.motherboard);
    EXPECT_EQ(system.bios(), c.bios);
  }
}

TEST(LinuxSystemTest, DmiAttributeMustBePrintable) {
  const LinuxSystem system(fixture_root("arm_big_little"));
  // A value with a control byte is answered as empty, which lets model() go on to the device tree.
  EXPECT_EQ(system.read_dmi_id("sys_vendor"), "");
  EXPECT_EQ(system.read_dmi_id("product_name"), "");
  // This is one raw attribute; model() for the same root puts the vendor in front and gives "Acme
  // Box 9".
  EXPECT_EQ(LinuxSystem(fixture_root("x86_fallback")).read_dmi_id("product_name"), "Box 9");
}

TEST(LinuxSystemTest, MacAddressChoiceAndMachineId) {
  const struct {
    std::string root;
    const char* mac;
    const char* machine_id;  // SHA-1 of the salt and the address
  } cases[] = {
      // lo and virbr0 are virtual, ib0 is not Ethernet: eno1 before eth0 and wlan0.
      {fixture_root("arm_big_little"), "02:00:00:00:00:e1", "a1a512c2361c1ab022021e3c6b4e0273a25cd539"},
      // Wired eth0 and eth1 before the wireless ath0, then by name.
      {fixture_root("arm_no_cluster"), "02:00:00:00:00:e0", "58e9f78f5e36dfb6b9930385a6a935c54951856b"},
      // eno1 has an empty address file: the next one in order.
      {fixture_root("arm_missing_topology"), "02:00:00:00:00:e0",
       "58e9f78f5e36dfb6b9930385a6a935c54951856b"},
      // Wireless when nothing else is there.
      {fixture_root("x86_fallback"), "02:00:00:00:00:a0", "0541cb80e4db4919cd34100fc9f40ec835d6aa0a"},
      // Only the loopback interface.
      {fixture_root("arm_smt"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const LinuxSystem system(c.root);
    EXPECT_EQ(system.mac_address(), c.mac);
    // The id follows the address: the two roots that choose the address ending in e0 get the same
    // id. Without an address the id is empty, not a hash of the salt alone.
    EXPECT_EQ(system.machine_id(), c.machine_id);
  }
}

// The order is strict, as a sort needs: a name is not before itself, and of the pairs tried in
// both directions one answers true and the other false. "eno" without a number precedes "eth0" by
// spelling, not by rank.
TEST(LinuxSystemTest, InterfaceOrder) {
  const LinuxSystem system(fixture_root("arm_big_little"));
  const struct {
    const char *a, *b;
    bool before;
  } cases[] = {
      {"eno1", "eth0", true},   {"eth0", "eno1", false},  {"eno", "eth0", true},  // "eno" is no onboard name
      {"eth0", "eno", false},   {"eth0", "wlan0", true},  {"wlan0", "eth0", false},
      {"eno1", "wlan0", true},  {"eth0", "eth0", false},  {"eth0", "eth00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    EXPECT_EQ(system.interface_before(c.a, c.b), c.before);
  }
  EXPECT_TRUE(system.is_wireless_interface("wlan0"));
  EXPECT_FALSE(system.is_wireless_interface("eth0"));
}

TEST(LinuxSystemTest, MissingNetDirectoryWarnsOnce) {
  gadget_test::LogToStderr log;
  // Built before the capture starts, so a warning from construction would not be counted; the
  // single one must come from machine_id().
  const LinuxSystem system(missing_root());
  testing::internal::CaptureStderr();
  EXPECT_EQ(system.machine_id(), "");
  // Ends the capture, so that failure messages from the checks below reach the terminal.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gadget_test::count_of(err, "WARNING:"), 1) << err;
  EXPECT_NE(err.find("Error opening directory " + missing_root() + "/sys/class/net"),
            std::string::npos)
      << err;
}

TEST(LinuxSystemTest, ChassisFromDmiElseSmbios) {
  // The DMI files are usable in this root, so the answers come from them.
  const LinuxSystem dmi(fixture_root("x86_fallback"));
  EXPECT_EQ(dmi.chassis_manufacturer(), "Acme Chassis");
  EXPECT_EQ(dmi.chassis_type(), 10u);

  // Unusable DMI files: a non-numeric type, and a vendor line without its
  // line feed (the read meets the end of the file).
  ScratchRoot root;
  root.write("sys/class/dmi/id/chassis_type", "abc\n");
  root.write("sys/class/dmi/id/chassis_vendor", "Acme");
  const LinuxSystem without_table(root.path());
  // With no SMBIOS table either, the type falls back to 2 and the manufacturer to an empty string.
  EXPECT_EQ(without_table.chassis_type(), 2u);
  EXPECT_EQ(without_table.chassis_manufacturer(), "");
  EXPECT_EQ(without_table.bios(), "");

  // The lock flag in 0x83 is masked off, which leaves type 3. The unusable DMI files are still in
  // place, so both answers have to come from this table.
  root.write("sys/firmware/dmi/tables/DMI",
             gadget_test::smbios_structure(3, std::string("\x01\x83", 2), {"Chassis Maker"}) +
                 gadget_test::smbios_structure(127, ""));
  // A new object, so that nothing the earlier one has read can take part.
  const LinuxSystem with_table(root.path());
  EXPECT_EQ(with_table.chassis_type(), 3u);
  EXPECT_EQ(with_table.chassis_manufacturer(), "Chassis Maker");
}

TEST(LinuxSystemTest, ProcessorRecordIsFilledAtConstruction) {
  const LinuxSystem system(fixture_root("arm_big_little"));
#if defined(__x86_64__)
  // The texts follow the x86 rules, which an Arm listing does not fill; the
  // x86 texts of an x86 listing are checked with the other x86 facts.
  EXPECT_EQ(system.processor_id(), "x86_64");
  EXPECT_EQ(system.processor_brand(), "x86_64");
  EXPECT_EQ(system.processor_name(), "x86_64");
#else
  EXPECT_EQ(system.processor_id(), "ARM implementer 65 architecture 8 variant 1 part 208 revision 0");
  EXPECT_EQ(system.processor_brand(), "ARM ARMv8");
  EXPECT_EQ(system.processor_name(), "ARM ARMv8");
#endif
  // These values are the same on each build target, so they stand outside the conditional.
  EXPECT_EQ(system.processor_count(), 1u);
  EXPECT_EQ(system.core_count(), 8u);
  EXPECT_EQ(system.thread_count(), 8u);
  EXPECT_EQ(system.processor_frequency(), 1800000000u);
  // Threads are left out when there are as many as cores, 8 and 8 here. The arm_smt root below has
  // 2 threads on 1 core, so both are named, with singular and plural words to match.
  EXPECT_EQ(system.processor_description(), "1 processor, 8 cores");
  EXPECT_EQ(system.l2_cache_count(), 1u);
  // A cache count of 1 does not mean that the size is known: it stays 0 here.
  EXPECT_EQ(system.l2_cache_size(), 0u);

  const LinuxSystem smt(fixture_root("arm_smt"));
  EXPECT_EQ(smt.processor_description(), "1 processor, 1 core, 2 threads");
}

// The facts an x86_64 build reads from its machine, which an Arm build
// answers with fixed defaults.
TEST(LinuxSystemTest, MachineFactsOfTheBuildTarget) {
  const LinuxSystem system(fixture_root("x86_sysfs"));
  const struct {
    std::string processor_id, processor_name;
    uint64_t numa_nodes, cluster_cores, cluster_threads, cluster_maximum_frequency;
    std::string cluster_description, os_release_id;
  } expected =
#if defined(__x86_64__)
      {"AuthenticAMD family 25 model 17 stepping 1", "AMD EPYC", 1, 4, 4, 2596000000,
       "4 cores @ 2.60 GHz", "debian"};
#else
      {"ARM", "ARM", 0, 0, 0, 0, "0 cores", ""};
#endif
  EXPECT_EQ(system.processor_id(), expected.processor_id);
  EXPECT_EQ(system.processor_brand(), expected.processor_name);
  EXPECT_EQ(system.processor_name(), expected.processor_name);
  // The core count reaches this text on both targets, even where cluster_cores(0) answers 0.
  EXPECT_EQ(system.processor_description(), "1 processor, 4 cores");
  EXPECT_EQ(system.numa_node_count(), expected.numa_nodes);
  EXPECT_EQ(system.cluster_count(), 1u);
  EXPECT_EQ(system.cluster_cores(0), expected.cluster_cores);
  EXPECT_EQ(system.cluster_threads(0), expected.cluster_threads);
  // 2596000000 Hz is 2.596 GHz, which the description rounds to 2.60. With a frequency of 0 the
  // description ends after the cores.
  EXPECT_EQ(system.cluster_maximum_frequency(0), expected.cluster_maximum_frequency);
  EXPECT_EQ(system.cluster_description(0), expected.cluster_description);
  EXPECT_EQ(system.os_release_id(), expected.os_release_id);
  // The same on both targets, while os_release_id() has text on x86_64 and is empty otherwise.
  EXPECT_EQ(system.os_name(), "Debian GNU/Linux 12 (bookworm)");
  // Only cluster 0 exists.
  EXPECT_EQ(system.cluster_cores(1), 0u);
  // An index out of range, negative ones included, answers 0 rather than failing.
  EXPECT_EQ(system.cluster_threads(-1), 0u);
  EXPECT_EQ(system.cluster_maximum_frequency(1), 0u);
}

// A system with two clusters, to show the text of known cores and
// frequencies.
class TwoClusterSystem : public LinuxSystem {
 public:
  // The missing root leaves no files whose facts could mix in. cluster_description() is not
  // overridden: the inherited method picks up the answers below through virtual calls.
  TwoClusterSystem() : LinuxSystem(missing_root()) {}
  uint64_t cluster_count() const override { return 2; }
  uint64_t cluster_cores(int32_t index) const override { return index == 0 ? 1 : 4; }
  // 0 stands for an unknown frequency and removes the "@" part from the text.
  uint64_t cluster_maximum_frequency(int32_t index) const override {
    return index == 0 ? 2000000000 : 0;
  }
};

TEST(SystemTest, ClusterDescription) {
  const LinuxSystem linux_system(missing_root());
  // Index 0 exists even on a system without files, since the cluster count is 1 there; the indexes
  // on either side of it give an empty text.
  EXPECT_EQ(linux_system.cluster_description(0), "0 cores");
  EXPECT_EQ(linux_system.cluster_description(1), "");
  EXPECT_EQ(linux_system.cluster_description(-1), "");

  const TwoClusterSystem two;
  EXPECT_EQ(two.cluster_description(0), "1 core @ 2.00 GHz");
  EXPECT_EQ(two.cluster_description(1), "4 cores");
  EXPECT_EQ(two.cluster_description(2), "");
}

TEST(SystemTest, BuildFactsNameTheRealTargetAndCompiler) {
  const LinuxSystem system(missing_root());
  EXPECT_EQ(system.system_kind(), 1);
  EXPECT_EQ(system.platform(), "Linux " + platform_architecture());
#if defined(__x86_64__)
  EXPECT_EQ(platform_architecture(), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(platform_architecture(), "AArch64");
#endif
#if defined(__clang__)
  EXPECT_EQ(system.compiler_name(), "Clang");
#elif defined(__GNUC__)
  EXPECT_EQ(system.compiler_name(), "GCC");
#endif
  // rfind with position 0 can match nowhere but at the start, so this is a starts-with test.
  EXPECT_EQ(system.compiler().rfind(system.compiler_name() + " ", 0), 0u) << system.compiler();
  // Something must follow the name and its blank, so a compiler text without a version would fail.
  EXPECT_GT(system.compiler().size(), system.compiler_name().size() + 1);
}

TEST(SystemTest, NeutralDefaults) {
  const LinuxSystem system(missing_root());
  EXPECT_EQ(system.cluster_count(), 1u);
  EXPECT_EQ(system.thermal_state(), -1.0f);
  EXPECT_EQ(system.spare_int_2(), -1);
  EXPECT_EQ(system.spare_value_5(), -1);
  EXPECT_EQ(system.spare_value_6(), -1);
  EXPECT_TRUE(system.gpu_names().empty());
  EXPECT_EQ(system.os_release_id(), "");
  EXPECT_FALSE(system.platform_flag());
  // The size must agree with base::memory_size() even though the root is missing.
  EXPECT_EQ(system.memory_size(), base::memory_size());
}

TEST(SystemTest, LiveFactsAreThisMachines) {
  // Asks the real machine, so the checks below compare its answers with each other and with the
  // system's own files.
  const std::unique_ptr<BaseSystem> system = create_system();
  EXPECT_NE(system->processor_name(), "");
  EXPECT_EQ(system->processor_brand(), system->processor_name());
  EXPECT_GE(system->core_count(), 1u);
#if defined(__x86_64__)
  EXPECT_NE(system->processor_name(), "ARM");
  // A result other than 0 means that the id does not start with "ARM".
  EXPECT_NE(system->processor_id().rfind("ARM", 0), 0u) << system->processor_id();
  std::ifstream cpuinfo("/proc/cpuinfo");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string listing((std::istreambuf_iterator<char>(cpuinfo)),
                            std::istreambuf_iterator<char>());
  // Some processor listings have no model name; then there is nothing to compare with.
  if (listing.find("model name") != std::string::npos) {
    EXPECT_NE(listing.find(system->processor_name()), std::string::npos) << system->processor_name();
  }
  // A kernel without NUMA support has no such directory, and the count is then not checked.
  if (std::filesystem::exists("/sys/devices/system/node")) {
    EXPECT_GE(system->numa_node_count(), 1u);
  }
  // Zero clusters would let the loop below pass without a single check, so the count is asserted
  // first.
  ASSERT_GE(system->cluster_count(), 1u);
  for (int32_t c = 0; c < static_cast<int32_t>(system->cluster_count()); ++c)
    EXPECT_GT(system->cluster_cores(c), 0u) << c;
  std::ifstream release("/etc/os-release");
  std::string id;
  // Where the file or its ID field is absent, the parser answers false and the comparison is
  // skipped.
  if (LinuxSystem::read_os_release_field(release, "ID", id)) {
    EXPECT_NE(system->os_release_id(), "");
    EXPECT_EQ(system->os_release_id(), id);
  }
#endif
}

// A name without a dot stays whole, and a leading dot leaves nothing.
TEST(SystemTest, HostNameStopsAtFirstDot) {
  EXPECT_EQ(host_name_before_dot("bench.lab.example"), "bench");
  EXPECT_EQ(host_name_before_dot("bench"), "bench");
  EXPECT_EQ(host_name_before_dot(".hidden"), "");
  EXPECT_EQ(LinuxSystem(missing_root()).host_name().find('.'), std::string::npos);
}

TEST(SystemTest, CurrentSystemIsBuiltOnceAndCanBeReplaced) {
  // Repeated calls return the same object. The pointer is kept so that the test can put this
  // system back at the end.
  BaseSystem* first = current_system();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(current_system(), first);
  // Reading the real machine answers without failing.
  EXPECT_NE(first->os_name(), "");
  EXPECT_NE(first->kernel(), "");
  EXPECT_NE(first->model(), "");
  EXPECT_NE(first->motherboard(), "");
  EXPECT_GE(first->thread_count(), 1u);
  const std::string id = first->machine_id();
  // A SHA-1 digest in hexadecimal has 40 characters; a machine without a usable network address
  // has an empty id.
  EXPECT_TRUE(id.empty() || id.size() == 40u) << id;
  // Both answers depend on the machine and may be defaults, so these two calls just have to
  // return.
  first->bios();
  first->chassis_type();

  std::unique_ptr<BaseSystem> other = create_system();
  EXPECT_NE(other.get(), first);
  // set_current_system does not take ownership: `other` still owns the object and will delete it.
  set_current_system(other.get());
  EXPECT_EQ(current_system(), other.get());
  // Has to come before `other` goes out of scope and destroys its object; otherwise later callers
  // of current_system() would get a dangling pointer.
  set_current_system(first);
  EXPECT_EQ(current_system(), first);
}

}  // namespace
}  // namespace base
