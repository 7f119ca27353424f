// The system object: every question the rest of the program asks about the
// machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/gadget/processor_info.h"

namespace base {

struct SmbiosInfo;

// Answers neutral defaults; the processor answers come from the record that
// the constructor fills. Texts are byte strings; "" is the empty answer.
// Operations marked (index) take a cluster index.
//
// `root` is the directory the machine's files are read under: "" for the
// machine itself, a fixture tree in tests. It is fixed at construction.
class BaseSystem {
 public:
  // Fills the processor record at once (identification, brand, name,
  // counts, maximum frequency).
  explicit BaseSystem(std::string root = "");
  virtual ~BaseSystem();

  BaseSystem(const BaseSystem&) = delete;
  BaseSystem& operator=(const BaseSystem&) = delete;

  // The kind of system (1 for Linux).
  virtual int32_t system_kind() const = 0;

  // platform_name() and platform_architecture() joined by a blank.
  virtual std::string platform() const;
  // The compiler's version banner captured at build time ("GCC 12.2.0",
  // "Clang 16.0.6 (...)").
  virtual std::string compiler() const;
  // "Clang" or "GCC", from the compiler that built the program.
  virtual std::string compiler_name() const;
  virtual std::string os_name() const;
  virtual std::string os_release_id() const;
  virtual std::string kernel() const;
  virtual std::string model() const;
  virtual std::string model_id() const;
  virtual std::string spare_text_1() const;
  virtual std::string motherboard() const;
  // The SMBIOS BIOS vendor and version joined by a blank; "" without SMBIOS.
  virtual std::string bios() const;
  // The SMBIOS chassis manufacturer; "" without SMBIOS.
  virtual std::string chassis_manufacturer() const;
  // The SMBIOS chassis type code; 2 (unknown) without SMBIOS.
  virtual uint64_t chassis_type() const;
  virtual std::string spare_text_2() const;
  virtual std::string spare_text_3() const;

  // Fields of the processor record.
  virtual std::string processor_name() const;
  virtual std::string processor_brand() const;
  virtual std::string processor_id() const;
  virtual uint32_t thread_count() const;
  virtual uint32_t core_count() const;
  virtual uint32_t processor_count() const;

  // Clusters: one, with every per-cluster answer 0.
  virtual uint64_t cluster_count() const;
  // "<cores> core(s)" in the string table's words, with " @ <maximum
  // frequency>" when that is known; "" for an index not below
  // cluster_count() (negative indices included).
  virtual std::string cluster_description(int32_t index) const;
  virtual uint64_t cluster_performance_level(int32_t index) const;
  virtual uint64_t cluster_cores(int32_t index) const;
  virtual uint64_t cluster_threads(int32_t index) const;
  virtual uint64_t cluster_l1i_cache(int32_t index) const;
  virtual uint64_t cluster_l1d_cache(int32_t index) const;
  virtual uint64_t cluster_l2_cache(int32_t index) const;
  virtual uint64_t cluster_l3_cache(int32_t index) const;
  virtual uint64_t cluster_minimum_frequency(int32_t index) const;
  virtual uint64_t cluster_maximum_frequency(int32_t index) const;

  // processor_summary of the package, core and thread counts.
  virtual std::string processor_description() const;
  virtual uint64_t numa_node_count() const;
  // The record's maximum frequency in hertz.
  virtual uint64_t processor_frequency() const;
  virtual uint64_t processor_stock_frequency() const;
  virtual uint32_t l1i_cache_size() const;
  virtual uint32_t l1d_cache_size() const;
  virtual uint32_t l2_cache_size() const;
  virtual uint32_t l3_cache_size() const;
  virtual uint32_t l4_cache_size() const;
  // Caches per package (ProcessorInfo::l1i_count and so on).
  virtual uint32_t l1i_cache_count() const;
  virtual uint32_t l1d_cache_count() const;
  virtual uint32_t l2_cache_count() const;
  virtual uint32_t l3_cache_count() const;
  virtual uint32_t l4_cache_count() const;
  virtual uint64_t bus_frequency() const;
  virtual uint64_t memory_size() const;
  virtual std::string memory_type() const;
  virtual uint64_t memory_clock_frequency() const;
  virtual uint64_t memory_transfer_rate() const;
  virtual uint64_t memory_channel_count() const;
  virtual uint64_t memory_cas_latency() const;
  virtual uint64_t memory_ras_to_cas_delay() const;
  virtual uint64_t memory_ras_precharge() const;
  virtual uint64_t memory_cycle_time() const;
  virtual uint64_t memory_bank_cycle_time() const;
  virtual uint64_t memory_command_rate() const;
  virtual std::vector<std::string> gpu_names() const;
  virtual uint64_t gpu_core_count() const;
  virtual std::string mac_address() const;
  // 40 lower-case hex digits: SHA-1 of the build's salt followed by
  // mac_address(); "" when there is no address. The same address always
  // gives the same identifier.
  virtual std::string machine_id() const;
  virtual uint64_t spare_value_1() const;
  // -1.0: no reading.
  virtual float thermal_state() const;
  virtual uint64_t spare_value_2() const;
  virtual int32_t spare_int_1() const;
  virtual int32_t spare_int_2() const;  // -1
  virtual int32_t spare_int_3() const;
  virtual std::string spare_text_4() const;
  virtual uint64_t spare_value_3() const;
  virtual uint64_t spare_value_4() const;
  virtual int64_t spare_value_5() const;  // -1
  virtual int64_t spare_value_6() const;  // -1
  virtual int32_t spare_int_4() const;
  virtual int32_t spare_int_5() const;
  virtual int32_t spare_int_6() const;
  virtual int32_t spare_int_7() const;
  virtual bool platform_flag() const;
  virtual int32_t spare_int_8() const;
  // The host name up to its first dot; "" when it cannot be read.
  virtual std::string host_name() const;

  // The processor record filled by the constructor.
  const ProcessorInfo& processor_info() const { return processor_info_; }
  // The directory the machine's files are read under ("" for the machine).
  const std::string& root() const { return root_; }

 protected:
  // `singular` when `count` is exactly 1, else `plural`.
  static const std::string& plural_text(uint64_t count, const std::string& singular,
                                        const std::string& plural);

 private:
  // The SMBIOS record of the machine (process-wide) or, for another root,
  // one read from it into `owned`; null without a table.
  const SmbiosInfo* smbios(std::unique_ptr<SmbiosInfo>& owned) const;

  ProcessorInfo processor_info_;
  std::string root_;
};

// The filling sequence of the processor record: identification, brand and
// name texts, the counts and the maximum frequency, read under `root`.
void read_processor_info(ProcessorInfo& info, const std::string& root = "");

// The process-wide system object, a LinuxSystem built on the first call and
// never destroyed. The first call must not race another.
BaseSystem* current_system();

// A new LinuxSystem of the machine, owned by the caller.
std::unique_ptr<BaseSystem> create_system();

// Makes `system` the process-wide object; the previous one is not
// destroyed. The system metrics are taken again from the new object at the
// next metric query. Not thread-safe.
void set_current_system(BaseSystem* system);

// "Linux".
std::string platform_name();
// The architecture the program was built for: "AArch64", "x86_64".
std::string platform_architecture();

// The host name up to its first dot (the whole name without one).
std::string host_name_before_dot(const std::string& name);

}  // namespace base
