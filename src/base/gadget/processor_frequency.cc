/*
 * Fills the record's frequency from the first source under `root` that yields a line, converting
 * kilohertz or megahertz to hertz.
 */
#include "base/gadget/processor_frequency.h"

#include <cctype>
#include <cstdint>
#include <fstream>

namespace base {
namespace {

// Digits after leading white space, up to the first non-digit; 0 when there
// are none.
uint64_t leading_number(const std::string& text, size_t from) {
  size_t i = from;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  return value;
}

}  // namespace

void read_maximum_frequency(ProcessorInfo& info, const std::string& root) {
  std::string line;
  {
    std::ifstream in(root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    if (in.is_open() && std::getline(in, line)) {
      // Kilohertz to hertz: "3600000" gives 3600000000.
      info.frequency = leading_number(line, 0) * 1000;
      return;
    }
  }
  std::ifstream in(root + "/proc/cpuinfo");
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    const size_t colon = line.find(':');
    // Reading starts after the colon and ends at the decimal point, so "cpu MHz : 2893.202" gives
    // 2893 and then 2893000000. Without a colon the line's first letter ends the reading at 0.
    info.frequency = leading_number(line, colon == std::string::npos ? 0 : colon + 1) * 1000000;
    return;
  }
}

}  // namespace base
