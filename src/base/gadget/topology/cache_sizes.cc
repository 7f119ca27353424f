/*
 * Reads the cache layout of logical processor 0 from the kernel's sysfs listing and takes it as
 * the machine's. Each index directory supplies a level, a type, a size and a sharing list, and
 * level and type, not the index number, choose the fields to fill. The parsers turn malformed text
 * into 0, which the caller treats as a missing value, so nothing is thrown for bad content.
 */
#include "base/gadget/topology/cache_sizes.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace base {

namespace {

// The first line of a small sysfs file, trimmed; empty when unreadable.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in.is_open() || !std::getline(in, line)) return "";
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// Digits only, at most nine of them: a forged file cannot overflow.
bool parse_small_number(const std::string& text, size_t& at, uint64_t& value) {
  // `at` is left on the first character after the digits, so callers can go on with a unit, a dash
  // or a comma.
  const size_t start = at;
  value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    // A tenth digit fails the parse; nine digits shifted by 30 bits for "G" still fit in 64 bits.
    if (at - start >= 9) return false;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  return at > start;
}

// "32K" -> 32768; 0 when malformed or beyond 32 bits.
uint32_t parse_size(const std::string& text) {
  size_t at = 0;
  uint64_t value = 0;
  if (!parse_small_number(text, at, value)) return 0;
  if (at < text.size()) {
    const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
    if (unit == 'K') value <<= 10;
    else if (unit == 'M') value <<= 20;
    else if (unit == 'G') value <<= 30;
    else return 0;
    // The unit must be the last character, so "32KB" gives 0.
    if (++at != text.size()) return 0;
  }
  // "3G" is 3221225472 and fits; "4G" is exactly 2^32 and gives 0.
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

// Adds up inclusive ranges without looking for overlaps: "0-3,8,10-11" gives 4 + 1 + 2 = 7.
uint32_t processor_list_count(const std::string& list) {
  uint64_t count = 0;
  size_t at = 0;
  while (at < list.size()) {
    uint64_t first = 0, last = 0;
    if (!parse_small_number(list, at, first)) return 0;
    last = first;
    if (at < list.size() && list[at] == '-') {
      ++at;
      if (!parse_small_number(list, at, last) || last < first) return 0;
    }
    count += last - first + 1;
    if (at < list.size()) {
      if (list[at] != ',') return 0;
      ++at;
      // A trailing comma is malformed; without this check the loop would simply end and accept it.
      if (at == list.size()) return 0;
    }
  }
  return count > UINT32_MAX ? 0 : static_cast<uint32_t>(count);
}

void read_cache_sizes(ProcessorInfo& info, const std::string& root) {
  const std::string directory = root + "/sys/devices/system/cpu/cpu0/cache/index";
  // Real machines list a handful of indexes; the bound keeps a forged tree
  // from making us probe forever.
  for (int index = 0; index < 32; ++index) {
    const std::string base = directory + std::to_string(index) + "/";
    const std::string level = first_line(base + "level");
    const std::string type = first_line(base + "type");
    const uint32_t size = parse_size(first_line(base + "size"));
    // Skips rather than stops, so a gap in the indexes does not hide later ones.
    if (level.empty() || type.empty() || size == 0) continue;
    const uint32_t sharing = processor_list_count(first_line(base + "shared_cpu_list"));
    uint32_t* size_field = nullptr;
    uint32_t* sharing_field = nullptr;
    if (level == "1" && type == "Data") {
      size_field = &info.l1d_cache_size;
      sharing_field = &info.l1d_cache_sharing;
    } else if (level == "1" && type == "Instruction") {
      size_field = &info.l1i_cache_size;
      sharing_field = &info.l1i_cache_sharing;
    } else if (level == "2") {
      // From level 2 on the type is not compared; if two indexes report the same level, the later
      // one wins.
      size_field = &info.l2_cache_size;
      sharing_field = &info.l2_cache_sharing;
    } else if (level == "3") {
      size_field = &info.l3_cache_size;
      sharing_field = &info.l3_cache_sharing;
    } else if (level == "4") {
      size_field = &info.l4_cache_size;
      sharing_field = &info.l4_cache_sharing;
    }
    // Still null for other levels and for a level 1 cache that is neither "Data" nor
    // "Instruction".
    if (size_field == nullptr) continue;
    *size_field = size;
    *sharing_field = sharing;
  }
}

}  // namespace base
