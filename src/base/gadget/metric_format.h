// The texts of system-information numbers: scaled values with units, plain
// and hexadecimal integers, yes/no, processor summaries, memory timings and
// OpenCL enumeration names. Words come from the string table.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// How a metric's number is shown. Any other value formats as plain scaled
// text.
enum MetricFormat : int32_t {
  kMetricFormatInteger = 1,       // decimal
  kMetricFormatHertz = 2,         // base 1000, "Hz"
  kMetricFormatBytes = 3,         // base 1024, "B"
  kMetricFormatVolts = 4,         // millivolts in, base 1000, "V"
  kMetricFormatAmperes = 5,       // microamperes in, base 1000, "Amps"
  kMetricFormatCelsius = 6,       // base 1000, "C"
  kMetricFormatHexadecimal = 7,   // "0x" and lower-case digits
  kMetricFormatBoolean = 8,       // the words of "boolean_true" / "boolean_false"
  kMetricFormatMegahertz = 9,     // decimal and " MHz"
  kMetricFormatKilobytes = 10,    // kibibytes in, base 1024 from "K", "B"
  kMetricFormatMegabytes = 11,    // mebibytes in, base 1024 from "M", "B"
  kMetricFormatRatio = 12,        // base 1000, no unit (see format_metric_ratio)
  kMetricFormatScaled = 13,       // base 1000, no unit
  kMetricFormatMegatransfers = 14,  // decimal and " MT/s"
};

// `value` as text of the given kind. Scaled kinds show the value divided by
// powers of the base (at most 8 times, prefixes K M G T P E Z Y) or, below
// 1, multiplied (m u n p f a z y) until above 0.001, with 0, 1 or 2 decimals
// for magnitudes of at least 100, at least 10, or less; then one space, the
// prefix and the unit ("2.00 GHz", "512 KB", "0.00 B", "1.50 K").
// A negative hexadecimal value shows its 64-bit two's complement.
std::string format_metric_value(int64_t value, MetricFormat kind);

// For kRatio the value with one decimal and "x" ("2.5x"); otherwise "".
std::string format_metric_ratio(MetricFormat kind, float value);

// "<p> processor(s), <c> core(s)" and, only when threads > cores,
// ", <t> thread(s)", in the string table's words (singular for exactly 1).
std::string processor_summary(int64_t processors, int64_t cores, int64_t threads);

// "CL-tRCD-tRP-tRAS" with " <n>T" when the command rate is known, when the
// four timings are all known (nonzero); "CL <n>" when only the CAS latency
// is; "" otherwise.
std::string format_memory_timings(int64_t cas_latency, int64_t ras_to_cas_delay,
                                  int64_t ras_precharge, int64_t cycle_time,
                                  int64_t command_rate);

// The same; the bank cycle time does not enter the text.
std::string format_memory_timings(int64_t cas_latency, int64_t ras_to_cas_delay,
                                  int64_t ras_precharge, int64_t cycle_time,
                                  int64_t bank_cycle_time, int64_t command_rate);

// The string table's name of an OpenCL device type with exactly one of the
// bits 1, 2, 4, 8 set; "" for 0, combinations and other bits.
std::string opencl_device_type_name(uint64_t type);

// The name of local memory type 1 (local) or 2 (global); "" otherwise.
std::string opencl_local_mem_type_name(uint32_t type);

// The name of cache type 0 (none), 1 (read-only) or 2 (read-write); ""
// otherwise.
std::string opencl_global_mem_cache_type_name(uint32_t type);

}  // namespace base
