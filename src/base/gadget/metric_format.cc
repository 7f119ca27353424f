/*
 * Turns raw metric numbers into display texts. format_metric_value writes the plain kinds itself
 * and hands the rest to scaled_text, which picks a prefix, then the number of decimals, then the
 * unit. Words such as plurals and OpenCL names are looked up by key in the string table, while
 * unit symbols are fixed here. The only shared data is the constant pair of prefix lists.
 */
#include "base/gadget/metric_format.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include <fmt/format.h>

#include "base/string_table.h"

namespace base {
namespace {

// The last index of both prefix lists. The scaling loops stop there, so a value still beyond the
// base keeps the last prefix instead of reading past the list.
constexpr int kLastPrefix = 8;

struct PrefixLists {
  const char* magnitude[kLastPrefix + 1];
  const char* fraction[kLastPrefix + 1];
};

const PrefixLists& prefixes() {
  static const PrefixLists lists = {
      {"", "K", "M", "G", "T", "P", "E", "Z", "Y"},
      {"", "m", "u", "n", "p", "f", "a", "z", "y"},
  };
  return lists;
}

std::string text_of(const std::string& key) {
  return StringTable::instance()->get_string(key, "", "", "", "");
}

std::string fixed(double value, int decimals) {
  std::ostringstream out;
  // A new stream takes the global locale, which could write a decimal comma or group the digits.
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

std::string scaled_text(int64_t value, MetricFormat kind) {
  double v = static_cast<double>(value);
  // Millivolts become volts before a prefix is chosen, so 1200 shows as "1.20 V".
  if (kind == kMetricFormatVolts) v /= 1000.0;
  if (kind == kMetricFormatAmperes) v /= 1000000.0;
  const bool binary = kind == kMetricFormatBytes || kind == kMetricFormatKilobytes ||
                      kind == kMetricFormatMegabytes;
  const double base = binary ? 1024.0 : 1000.0;
  // Input that already counts kibi- or mebibytes starts one or two prefixes up: 1536 kilobytes are
  // divided once and show as "1.50 MB".
  const int first = kind == kMetricFormatKilobytes ? 1 : kind == kMetricFormatMegabytes ? 2 : 0;

  const char* prefix;
  if (std::fabs(v) < 1.0) {
    // The starting prefix of kibi- and mebibyte values does not apply here.
    int i = 0;
    // Only magnitudes up to 0.001 are scaled up: 500 microamperes arrive as 0.0005, become 0.5
    // after one step and show as "0.50 mAmps".
    if (!(std::fabs(v) > 0.001)) {
      while (i < kLastPrefix && std::fabs(v) <= 0.001) {
        v *= base;
        ++i;
      }
    }
    // Zero never grows, so the loop above runs to the last prefix; without this reset it would
    // show with a "y".
    if (v == 0.0) i = 0;
    prefix = prefixes().fraction[i];
  } else {
    int i = first;
    while (i < kLastPrefix && std::fabs(v) >= base) {
      v /= base;
      ++i;
    }
    prefix = prefixes().magnitude[i];
  }
  const double magnitude = std::fabs(v);
  // Keeps about three significant digits; going by the magnitude gives negative values the same
  // decimals.
  const int decimals = magnitude >= 100.0 ? 0 : magnitude >= 10.0 ? 1 : 2;

  const char* unit = "";
  switch (kind) {
    case kMetricFormatHertz: unit = "Hz"; break;
    case kMetricFormatBytes:
    case kMetricFormatKilobytes:
    case kMetricFormatMegabytes: unit = "B"; break;
    case kMetricFormatVolts: unit = "V"; break;
    case kMetricFormatAmperes: unit = "Amps"; break;
    case kMetricFormatCelsius: unit = "C"; break;
    default: break;
  }
  // The space is written even when prefix and unit are both empty.
  return fmt::format("{} {}{}", fixed(v, decimals), prefix, unit);
}

std::string counted(int64_t count, const char* singular, const char* plural) {
  return fmt::format("{} {}", count, text_of(count == 1 ? singular : plural));
}

}  // namespace

std::string format_metric_value(int64_t value, MetricFormat kind) {
  switch (kind) {
    case kMetricFormatInteger: return fmt::format("{}", value);
    // The cast makes fmt print the bit pattern; a negative signed number would come out with a
    // minus sign after the "0x".
    case kMetricFormatHexadecimal: return fmt::format("0x{:x}", static_cast<uint64_t>(value));
    case kMetricFormatBoolean: return text_of(value != 0 ? "boolean_true" : "boolean_false");
    case kMetricFormatMegahertz: return fmt::format("{} MHz", value);
    case kMetricFormatMegatransfers: return fmt::format("{} MT/s", value);
    default: return scaled_text(value, kind);
  }
}

std::string format_metric_ratio(MetricFormat kind, float value) {
  if (kind != kMetricFormatRatio) return "";
  return fixed(value, 1) + "x";
}

std::string processor_summary(int64_t processors, int64_t cores, int64_t threads) {
  std::string text = counted(processors, "sysinfo_processor", "sysinfo_processors");
  text += ", " + counted(cores, "sysinfo_core", "sysinfo_cores");
  // With 8 cores, 16 threads add a third part and 8 threads do not.
  if (threads > cores) text += ", " + counted(threads, "sysinfo_thread", "sysinfo_threads");
  return text;
}

std::string format_memory_timings(int64_t cas_latency, int64_t ras_to_cas_delay,
                                  int64_t ras_precharge, int64_t cycle_time,
                                  int64_t command_rate) {
  // One unknown timing drops the whole group: 16, 18, 18, 38 with rate 2 gives "16-18-18-38 2T",
  // but with a cycle time of 0 only "CL 16" is left.
  if (cas_latency != 0 && ras_to_cas_delay != 0 && ras_precharge != 0 && cycle_time != 0) {
    std::string text =
        fmt::format("{}-{}-{}-{}", cas_latency, ras_to_cas_delay, ras_precharge, cycle_time);
    if (command_rate != 0) text += fmt::format(" {}T", command_rate);
    return text;
  }
  if (cas_latency != 0) return fmt::format("CL {}", cas_latency);
  return "";
}

std::string format_memory_timings(int64_t cas_latency, int64_t ras_to_cas_delay,
                                  int64_t ras_precharge, int64_t cycle_time,
                                  int64_t /*bank_cycle_time*/, int64_t command_rate) {
  return format_memory_timings(cas_latency, ras_to_cas_delay, ras_precharge, cycle_time,
                               command_rate);
}

std::string opencl_device_type_name(uint64_t type) {
  // The bit mask is compared as a whole, so 6, the CPU and GPU bits together, matches no case.
  switch (type) {
    case 1: return text_of("opencl_enum_device_type_default");
    case 2: return text_of("opencl_enum_device_type_cpu");
    case 4: return text_of("opencl_enum_device_type_gpu");
    case 8: return text_of("opencl_enum_device_type_accelerator");
    default: return "";
  }
}

std::string opencl_local_mem_type_name(uint32_t type) {
  switch (type) {
    case 1: return text_of("opencl_enum_device_local_mem_type_local");
    case 2: return text_of("opencl_enum_device_local_mem_type_global");
    default: return "";
  }
}

std::string opencl_global_mem_cache_type_name(uint32_t type) {
  switch (type) {
    // Unlike in the two functions above, 0 is a value with a name here.
    case 0: return text_of("opencl_enum_device_global_mem_cache_type_none");
    case 1: return text_of("opencl_enum_device_global_mem_cache_type_readonly");
    case 2: return text_of("opencl_enum_device_global_mem_cache_type_readwrite");
    default: return "";
  }
}

}  // namespace base
