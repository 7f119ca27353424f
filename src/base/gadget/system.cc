/*
 * Answers the program's questions about the machine with defaults and with what a few sources
 * supply: the processor record, the SMBIOS table, the host name and the build's own macros. The
 * constructor fills the processor record once and the processor getters return parts of it, while
 * the SMBIOS and host name answers are fetched when asked for. Answers built from others, such as
 * the cluster text and the machine identifier, call the virtual getters, so an override in a
 * derived class changes them too. The free functions at the end hold the process-wide object, and
 * replacing it also discards the metric snapshot.
 */
#include "base/gadget/system.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/gadget/cpuinfo.h"
#include "base/gadget/linux_system.h"
#include "base/gadget/metric_format.h"
#include "base/gadget/processor_frequency.h"
#include "base/gadget/smbios.h"
#include "base/gadget/system_metrics.h"
#include "base/gadget/topology/cache_sizes.h"
#include "base/gadget/topology/processor_counts.h"
#include "base/sha.h"
#include "base/string_table.h"
#include "base/string_util.h"

#ifndef VELTRIX_MACHINE_ID_SALT
#error "VELTRIX_MACHINE_ID_SALT must be defined by the build"
#endif

namespace base {
namespace {

// Facts of the build, chosen by the compiler that builds this file.
#if defined(__clang__)
constexpr char kCompilerName[] = "Clang";
// Clang is tested before GCC because it defines __GNUC__ as well; with the tests swapped, a Clang
// build would call itself GCC. The banner is joined from adjacent literals, so nothing is
// assembled at run time.
constexpr char kCompilerBanner[] = "Clang " __clang_version__;
#elif defined(__GNUC__)
constexpr char kCompilerName[] = "GCC";
constexpr char kCompilerBanner[] = "GCC " __VERSION__;
#else
constexpr char kCompilerName[] = "Unknown";
constexpr char kCompilerBanner[] = "Unknown";
#endif

#if defined(__aarch64__)
constexpr char kArchitecture[] = "AArch64";
#elif defined(__x86_64__)
constexpr char kArchitecture[] = "x86_64";
#elif defined(__i386__)
constexpr char kArchitecture[] = "x86";
#else
// A target outside the three above still builds and reports this word, which also ends the text of
// platform().
constexpr char kArchitecture[] = "Unknown";
#endif

// Every machine identifier depends on this text, so a build with another salt gives the same
// address a different identifier.
constexpr char kMachineIdSalt[] = VELTRIX_MACHINE_ID_SALT;

// Set by the first current_system() or by set_current_system; never freed.
BaseSystem* g_current_system = nullptr;

}  // namespace

// The brand and the name are filled from the same source and so hold the same text here. Cache
// sizes are read on x86_64 builds only; on other targets, 32-bit x86 included, this function
// leaves those fields as it found them.
void read_processor_info(ProcessorInfo& info, const std::string& root) {
  info.identification = cpuinfo_processor_identification(root);
  info.brand = cpuinfo_processor_name(root);
  info.name = cpuinfo_processor_name(root);
  read_processor_counts(info, root);
  read_maximum_frequency(info, root);
#if defined(__x86_64__)
  // Arm builds keep the sizes undetermined, as their record always has.
  read_cache_sizes(info, root);
#endif
}

// The body passes root_ and not the parameter, which has been moved from by then. The processor
// files are read here once, so later changes to them do not show in this object.
BaseSystem::BaseSystem(std::string root) : root_(std::move(root)) {
  read_processor_info(processor_info_, root_);
}

BaseSystem::~BaseSystem() = default;

// Returns a reference to one of its arguments. When temporaries are passed, the result has to be
// used within the same full expression, as cluster_description does.
const std::string& BaseSystem::plural_text(uint64_t count, const std::string& singular,
                                           const std::string& plural) {
  return count == 1 ? singular : plural;
}

// The caller passes an empty `owned` and keeps it alive as long as it uses the result: for another
// root the returned pointer points into it. For the machine itself `owned` stays empty and the
// shared record is returned. A non-empty root is read and decoded again on each call.
const SmbiosInfo* BaseSystem::smbios(std::unique_ptr<SmbiosInfo>& owned) const {
  if (root_.empty()) return smbios_info();
  owned = load_smbios_info(root_);
  return owned.get();
}

std::string BaseSystem::platform() const {
  return fmt::format("{} {}", platform_name(), platform_architecture());
}

std::string BaseSystem::compiler() const { return trim(kCompilerBanner); }
std::string BaseSystem::compiler_name() const { return kCompilerName; }
std::string BaseSystem::os_name() const { return ""; }
std::string BaseSystem::os_release_id() const { return ""; }
std::string BaseSystem::kernel() const { return ""; }
std::string BaseSystem::model() const { return ""; }
std::string BaseSystem::model_id() const { return ""; }
std::string BaseSystem::spare_text_1() const { return ""; }
std::string BaseSystem::motherboard() const { return ""; }

std::string BaseSystem::bios() const {
  std::unique_ptr<SmbiosInfo> owned;
  const SmbiosInfo* info = smbios(owned);
  // With vendor "Acme" and version "1.2" this gives "Acme 1.2". The text is a new string, so it
  // outlives `owned`.
  return info == nullptr ? "" : fmt::format("{} {}", info->bios_vendor, info->bios_version);
}

std::string BaseSystem::chassis_manufacturer() const {
  std::unique_ptr<SmbiosInfo> owned;
  const SmbiosInfo* info = smbios(owned);
  // The return value is a copy, made before `owned` is destroyed and takes its record with it.
  return info == nullptr ? "" : info->chassis_manufacturer;
}

// The fallback 2 covers only a missing record. When the table was read but held no usable chassis
// structure, the record's own initial value 0 is returned.
uint64_t BaseSystem::chassis_type() const {
  std::unique_ptr<SmbiosInfo> owned;
  const SmbiosInfo* info = smbios(owned);
  // 2 is the SMBIOS code for a chassis of unknown type.
  return info == nullptr ? 2 : info->chassis_type;
}

std::string BaseSystem::spare_text_2() const { return ""; }
std::string BaseSystem::spare_text_3() const { return ""; }
std::string BaseSystem::processor_name() const { return processor_info_.name; }
std::string BaseSystem::processor_brand() const { return processor_info_.brand; }
std::string BaseSystem::processor_id() const { return processor_info_.identification; }
uint32_t BaseSystem::thread_count() const { return processor_info_.thread_count; }
uint32_t BaseSystem::core_count() const { return processor_info_.core_count; }
uint32_t BaseSystem::processor_count() const { return processor_info_.processor_count; }
uint64_t BaseSystem::cluster_count() const { return 1; }

// Built from the virtual cluster getters. With the defaults of this class, index 0 has 0 cores and
// frequency 0, so the text is the number 0 with the plural word and no frequency part.
std::string BaseSystem::cluster_description(int32_t index) const {
  // Widening with the sign first turns a negative index into a huge unsigned number: -1 becomes
  // 2^64 - 1, which is not below any possible count it meets here, so one comparison rejects both
  // ends.
  if (static_cast<uint64_t>(static_cast<int64_t>(index)) >= cluster_count()) return "";
  const uint64_t cores = cluster_cores(index);
  const StringTable* table = StringTable::instance();
  std::string text =
      fmt::format("{} {}", cores,
                  plural_text(cores, table->get_string("sysinfo_core", "", "", "", ""),
                              table->get_string("sysinfo_cores", "", "", "", "")));
  const uint64_t frequency = cluster_maximum_frequency(index);
  // Zero stands for an unknown frequency, so the " @ " part is left out instead of showing a zero.
  if (frequency != 0) {
    text += " @ ";
    text += format_metric_value(static_cast<int64_t>(frequency), kMetricFormatHertz);
  }
  return text;
}

// These zeros mean "not known" to the callers: cluster_description drops a zero maximum frequency,
// and the metric table leaves out the rows for zero cluster frequencies.
uint64_t BaseSystem::cluster_performance_level(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_cores(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_threads(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_l1i_cache(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_l1d_cache(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_l2_cache(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_l3_cache(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_minimum_frequency(int32_t) const { return 0; }
uint64_t BaseSystem::cluster_maximum_frequency(int32_t) const { return 0; }

// Goes through the virtual counts and not the record, so a derived class that corrects a count
// gets a matching description.
std::string BaseSystem::processor_description() const {
  return processor_summary(processor_count(), core_count(), thread_count());
}

uint64_t BaseSystem::numa_node_count() const { return 0; }
uint64_t BaseSystem::processor_frequency() const { return processor_info_.frequency; }
uint64_t BaseSystem::processor_stock_frequency() const { return 0; }
uint32_t BaseSystem::l1i_cache_size() const { return processor_info_.l1i_cache_size; }
uint32_t BaseSystem::l1d_cache_size() const { return processor_info_.l1d_cache_size; }
uint32_t BaseSystem::l2_cache_size() const { return processor_info_.l2_cache_size; }
uint32_t BaseSystem::l3_cache_size() const { return processor_info_.l3_cache_size; }
uint32_t BaseSystem::l4_cache_size() const { return processor_info_.l4_cache_size; }
// The cache counts are worked out by the record's methods on each call, unlike the sizes above,
// which are plain fields.
uint32_t BaseSystem::l1i_cache_count() const { return processor_info_.l1i_count(); }
uint32_t BaseSystem::l1d_cache_count() const { return processor_info_.l1d_count(); }
uint32_t BaseSystem::l2_cache_count() const { return processor_info_.l2_count(); }
uint32_t BaseSystem::l3_cache_count() const { return processor_info_.l3_count(); }
uint32_t BaseSystem::l4_cache_count() const { return processor_info_.l4_count(); }
uint64_t BaseSystem::bus_frequency() const { return 0; }
uint64_t BaseSystem::memory_size() const { return 0; }
std::string BaseSystem::memory_type() const { return ""; }
uint64_t BaseSystem::memory_clock_frequency() const { return 0; }
uint64_t BaseSystem::memory_transfer_rate() const { return 0; }
uint64_t BaseSystem::memory_channel_count() const { return 0; }
uint64_t BaseSystem::memory_cas_latency() const { return 0; }
uint64_t BaseSystem::memory_ras_to_cas_delay() const { return 0; }
uint64_t BaseSystem::memory_ras_precharge() const { return 0; }
uint64_t BaseSystem::memory_cycle_time() const { return 0; }
uint64_t BaseSystem::memory_bank_cycle_time() const { return 0; }
uint64_t BaseSystem::memory_command_rate() const { return 0; }
std::vector<std::string> BaseSystem::gpu_names() const { return {}; }
uint64_t BaseSystem::gpu_core_count() const { return 0; }
std::string BaseSystem::mac_address() const { return ""; }

// Needs a mac_address() that is not empty, which this class does not supply, so the identifier
// appears only where a derived class overrides that method. The early return keeps machines
// without an address from all sharing the hash of the bare salt.
std::string BaseSystem::machine_id() const {
  const std::string address = mac_address();
  if (address.empty()) return "";
  return crypto::sha1_hex(kMachineIdSalt + address);
}

uint64_t BaseSystem::spare_value_1() const { return 0; }
// A negative value marks a missing reading; the metric table turns it into 0.
float BaseSystem::thermal_state() const { return -1.0f; }
uint64_t BaseSystem::spare_value_2() const { return 0; }
int32_t BaseSystem::spare_int_1() const { return 0; }
int32_t BaseSystem::spare_int_2() const { return -1; }
int32_t BaseSystem::spare_int_3() const { return 0; }
std::string BaseSystem::spare_text_4() const { return ""; }
uint64_t BaseSystem::spare_value_3() const { return 0; }
uint64_t BaseSystem::spare_value_4() const { return 0; }
int64_t BaseSystem::spare_value_5() const { return -1; }
int64_t BaseSystem::spare_value_6() const { return -1; }
int32_t BaseSystem::spare_int_4() const { return 0; }
int32_t BaseSystem::spare_int_5() const { return 0; }
int32_t BaseSystem::spare_int_6() const { return 0; }
int32_t BaseSystem::spare_int_7() const { return 0; }
bool BaseSystem::platform_flag() const { return false; }
int32_t BaseSystem::spare_int_8() const { return 0; }

std::string BaseSystem::host_name() const {
  char buffer[256];
  if (gethostname(buffer, sizeof(buffer)) != 0) return "";
  // POSIX leaves open whether a name cut to fit the buffer is terminated, so the last byte is set
  // before the buffer is read as a string.
  buffer[sizeof(buffer) - 1] = '\0';
  return host_name_before_dot(buffer);
}

// "build7.lan" gives "build7". Without a dot, find returns npos and substr takes the whole text; a
// name that starts with a dot gives "".
std::string host_name_before_dot(const std::string& name) {
  return name.substr(0, name.find('.'));
}

// Creates an object whenever the pointer is null, so a system set beforehand prevents the
// creation, and setting null makes the next call build a new LinuxSystem.
BaseSystem* current_system() {
  if (g_current_system == nullptr) g_current_system = new LinuxSystem();
  return g_current_system;
}

std::unique_ptr<BaseSystem> create_system() { return std::make_unique<LinuxSystem>(); }

// Only the pointer is kept: the caller still owns `system` and must keep it alive while it is the
// current one.
void set_current_system(BaseSystem* system) {
  // The pointer changes before the reset, so a snapshot taken after the reset comes from the new
  // object. In the other order, a query in between could store the old system's answers again.
  g_current_system = system;
  // The metric table is a snapshot of the system object it was built from.
  reset_system_metrics();
}

std::string platform_name() { return "Linux"; }
std::string platform_architecture() { return kArchitecture; }

}  // namespace base
