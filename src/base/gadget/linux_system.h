// The system object of Linux: answers from files under /etc, /sys and from
// system calls, read afresh on every call.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "base/gadget/system.h"

namespace base {

// Missing, unreadable or malformed files never raise errors: each answer
// falls back as documented. An x86_64 build also reports the release id, the
// NUMA nodes and its one cluster, which Arm builds leave at the BaseSystem
// answers.
class LinuxSystem : public BaseSystem {
 public:
  explicit LinuxSystem(std::string root = "");
  ~LinuxSystem() override;

  // 1.
  int32_t system_kind() const override;
  // PRETTY_NAME of "/etc/os-release", else DISTRIB_DESCRIPTION of
  // "/etc/lsb-release", else kernel().
  std::string os_name() const override;
  // x86_64: ID of "/etc/os-release" ("debian"); "" without one. Arm: "".
  std::string os_release_id() const override;
  // uname's system name, release and machine joined by blanks.
  std::string kernel() const override;
  // DMI "sys_vendor" and "product_name" joined by a blank (either may be
  // missing), else the first non-blank line of the device-tree model, else
  // "N/A".
  std::string model() const override;
  // DMI "board_vendor" and "board_name" joined by a blank, else "N/A".
  std::string motherboard() const override;
  // DMI "bios_vendor" and "bios_version" joined by a blank, else "".
  std::string bios() const override;
  // DMI "chassis_vendor", else the SMBIOS answer.
  std::string chassis_manufacturer() const override;
  // DMI "chassis_type", else the SMBIOS answer.
  uint64_t chassis_type() const override;
  // x86_64: cluster 0 holds every core and thread at the processor
  // frequency; 0 for any other index. Arm: 0.
  uint64_t cluster_cores(int32_t index) const override;
  uint64_t cluster_threads(int32_t index) const override;
  uint64_t cluster_maximum_frequency(int32_t index) const override;
  // x86_64: the nodes under "/sys/devices/system/node" (0 when it cannot be
  // read). Arm: 0.
  uint64_t numa_node_count() const override;
  // Installed memory in bytes; 0 when the system cannot be asked.
  uint64_t memory_size() const override;
  // The address of the first Ethernet-type interface that is not virtual
  // and has one, as the kernel writes it ("02:00:5e:10:00:01"): onboard
  // ("eno...") before other wired before wireless, then by name. "" when
  // none has one; a WARNING when "/sys/class/net" cannot be opened.
  std::string mac_address() const override;

  // From the release-file stream: the first line containing `key` whose
  // value is non-empty, stored in `value` (true). A line's value is the text
  // between its first and last double quote, everything after a single
  // quote, or the whole line without quotes. False, `value` untouched, when
  // no line qualifies.
  static bool read_release_value(std::istream& in, const std::string& key, std::string& value);

  // From an os-release stream: the value of the first line "`key`=value"
  // whose value is non-empty, without one pair of enclosing quotes, stored in
  // `value` (true). False, `value` untouched, when no line qualifies.
  static bool read_os_release_field(std::istream& in, const std::string& key, std::string& value);

  // The first line of the DMI attribute file, "" when it is missing or not
  // printable ASCII.
  std::string read_dmi_id(const std::string& name) const;

  // True when the interface has a "phy80211" entry.
  bool is_wireless_interface(const std::string& name) const;

  // Strict order of interfaces: onboard first, wired before wireless, then
  // byte-wise.
  bool interface_before(const std::string& a, const std::string& b) const;
};

}  // namespace base
