/*
 * Converts a measured throughput into an integer score by comparing it with a fixed reference for
 * the same workload. The section selects both the table searched and the score that matches the
 * reference, so CPU and GPU results are scaled separately. A value of 0 stands for "no reference"
 * throughout, and workload_score() turns it into a score of 0 instead of dividing by it.
 */
#include "veltrix/workload/reference_values.h"

#include <cmath>
#include <limits>

#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

// The score of a workload that exactly reaches its reference throughput, for each kind of section.
constexpr double kCPUReferenceScore = 2500.0;
constexpr double kGPUReferenceScore = 100000.0;

double find_value(const std::map<int, double>& values, int workload) {
  const auto it = values.find(workload);
  return it == values.end() ? 0.0 : it->second;
}

}  // namespace

const std::map<int, double>& cpu_reference_values() {
  // Built once on the first call, which C++ makes thread-safe for a local static, so the returned
  // reference stays usable by later callers.
  static const std::map<int, double> kValues = {
      {101, 372975273.8489615},   {102, 13.76375095604412},   {103, 31.250212007053527},
      {104, 112265584.13910979},  {105, 8.567055950660848},   {201, 13521.586970876142},
      {202, 147.497808974389},    {203, 58247711.227521636},  {403, 151053329.42605835},
      {404, 45.938394359885145},  {501, 702267.887107445},    {502, 45195.15269688595},
      {603, 101.10455915979327},  {701, 90.93541955133836},   {702, 3479849.6329533216},
      {703, 264.27523561826484},
  };
  return kValues;
}

const std::map<int, double>& gpu_reference_values() {
  static const std::map<int, double> kValues = {
      {302, 258.2723203717303},   {305, 124.01952812795372},  {306, 184489.43439561044},
      {401, 3854848994.261202},   {405, 1640.9666656334653},  {409, 27107157517.6438},
      {410, 4042247727.4025483},  {503, 188751165.16511068},  {505, 179112801.62678483},
      {601, 17928.102708907725},  {602, 1473.5106402792737},
  };
  return kValues;
}

double workload_reference_value(int section, int workload) {
  // A lookup never adds a row, so the tables stay constant and safe to read
  // from any thread.
  if (is_cpu_section(section)) return find_value(cpu_reference_values(), workload);
  // Each section sees its own table only: workload 409 has a row here, but asked for under a CPU
  // section it gives 0.
  if (is_gpu_section(section)) return find_value(gpu_reference_values(), workload);
  return 0.0;
}

double section_reference_score(int section) {
  if (is_cpu_section(section)) return kCPUReferenceScore;
  if (is_gpu_section(section)) return kGPUReferenceScore;
  return 0.0;
}

int32_t workload_score(int section, int workload, bool valid, double throughput) {
  if (!valid || !(is_cpu_section(section) || is_gpu_section(section))) return 0;
  const double reference = workload_reference_value(section, workload);
  // Without a reference the quotient has no finite value; converting a
  // non-finite or out-of-range double to int32 is undefined.
  if (!(reference > 0.0)) return 0;
  // Linear in throughput: twice the reference in a CPU section gives 2 * 2500 = 5000.
  const double product = throughput / reference * section_reference_score(section);
  if (!std::isfinite(product)) return 0;
  const double rounded = std::round(product);
  // The limits are compared as doubles, which hold every int32 value exactly, so the cast below
  // only sees values that fit.
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

}  // namespace veltrix
