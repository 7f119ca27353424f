/*
 * Turns a throughput into display text with words from the string table. format_rate has three
 * paths: nanoseconds invert the rate into a time per item, frames print it unscaled, and the
 * remaining units divide it down and count the divisions, which then index the prefix table.
 * unit_key maps unit numbers to the table keys that message looks up.
 */
#include "base/document/units.h"

#include <array>
#include <ios>
#include <sstream>

#include "base/string_table.h"

namespace base {

namespace {

std::string message(const char* key) {
  return StringTable::instance()->get_string(key, "", "", "", "");
}

constexpr int kUnitBytes = 2;
constexpr int kUnitFrames = 12;
constexpr int kUnitNanoseconds = 22;

constexpr int kLargestPrefix = 8;

// Index 0 is no prefix; 1 to 8 are kilo to yotta.
const std::array<std::string, kLargestPrefix + 1>& prefixes() {
  // Initialised once, so the prefixes keep the wording of the first call, while unit words are
  // looked up afresh each time.
  static const std::array<std::string, kLargestPrefix + 1> kPrefixes = {
      "",
      message("prefix_kilo"),
      message("prefix_mega"),
      message("prefix_giga"),
      message("prefix_tera"),
      message("prefix_peta"),
      message("prefix_exa"),
      message("prefix_zetta"),
      message("prefix_yotta"),
  };
  return kPrefixes;
}

const char* unit_key(int32_t unit) {
  switch (unit) {
    case 1: return "unit_flops";
    case 2: return "unit_bytes_second";
    case 4: return "unit_allocs_sec";
    case 9: return "unit_pixels_sec";
    case 10: return "unit_nodes_sec";
    case 11: return "unit_pairs_sec";
    case 13: return "unit_traversed_edges_sec";
    case 14: return "unit_hashes_sec";
    case 15: return "unit_rows_sec";
    case 16: return "unit_elements_sec";
    case 17: return "unit_words_sec";
    case 18: return "unit_subwindows_sec";
    case 19: return "unit_operations_sec";
    case 20: return "unit_images_sec";
    case 21: return "unit_functions_sec";
    case 22: return "unit_nanoseconds";
    case 23: return "unit_lines_sec";
    case 24: return "unit_inferences_sec";
    case 25: return "unit_pages_sec";
    case 26: return "unit_routes_sec";
    case 27: return "unit_tokens_sec";
    case 28: return "unit_samples_sec";
    // format_rate still prints a rate for such a unit, ending after the prefix with no word.
    default: return nullptr;
  }
}

}  // namespace

std::string format_rate(int32_t unit, float rate) {
  const auto& prefix = prefixes();
  std::ostringstream out;
  out << std::fixed;
  // A rate of 2000000 per second gives 500.0, and a rate of 0 gives infinity.
  if (unit == kUnitNanoseconds) {
    // Single precision first, as the rate itself is single precision.
    const float nanoseconds = (1.0f / rate) * 1e9f;
    out.precision(1);
    out << static_cast<double>(nanoseconds) << " " << message("unit_nanoseconds");
    return out.str();
  }
  if (unit == kUnitFrames) {
    out.precision(1);
    out << rate << " " << message("unit_frames_sec");
    return out.str();
  }
  const float step = unit == kUnitBytes ? 1024.0f : 1000.0f;
  int index = 0;
  // For unit 1, 2500000 is divided twice, to 2.5 with index 2, and prints as 2.50 with the mega
  // prefix. Exactly 1000 becomes 1.00 with kilo. The index limit keeps very large rates, infinity
  // included, inside the prefix table.
  while (rate >= step && index < kLargestPrefix) {
    rate /= step;
    ++index;
  }
  // Tested on the scaled rate: 10 prints as 10.00, but 10.5 as 10.5.
  out.precision(rate > 10.0f ? 1 : 2);
  out << rate << " " << prefix[index] << unit_name_key(unit);
  return out.str();
}

std::string unit_name_key(int32_t unit) {
  const char* key = unit_key(unit);
  return key != nullptr ? message(key) : std::string();
}

}  // namespace base
