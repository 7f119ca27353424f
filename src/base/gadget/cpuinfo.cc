#include "base/gadget/cpuinfo.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>

#include <fmt/format.h>

namespace base {
namespace {

// Calls `visit` with every line of the file (a missing file has none).
void for_each_cpuinfo_line(const std::string& root,
                           const std::function<void(const char*)>& visit) {
  std::ifstream in(root + "/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) visit(line.c_str());
}

// A hexadecimal field: values of 0x80000000 and above read as negative,
// so they drop out of the texts like a missing field.
bool scan_hex(const char* line, const char* format, int32_t& value) {
  unsigned int raw = 0;
  if (std::sscanf(line, format, &raw) != 1) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

bool scan_decimal(const char* line, const char* format, int32_t& value) {
  int raw = 0;
  if (std::sscanf(line, format, &raw) != 1) return false;
  value = raw;
  return true;
}

const char* implementer_prefix(int32_t code) {
  switch (code) {
    case 0x41: return "ARM ";
    case 0x44: return "DEC ";
    case 0x4D: return "Freescale ";
    case 0x51: return "Qualcomm ";
    case 0x56: return "Marvell ";
    case 0x69: return "Intel ";
    default: return "";
  }
}

}  // namespace

std::string cpuinfo_processor_identification(const std::string& root) {
  int32_t implementer = -1, architecture = -1, variant = -1, part = -1, revision = -1;
  for_each_cpuinfo_line(root, [&](const char* line) {
    scan_hex(line, "CPU implementer\t: 0x%x", implementer) ||
        scan_decimal(line, "CPU architecture: %d", architecture) ||
        scan_hex(line, "CPU variant\t: 0x%x", variant) ||
        scan_hex(line, "CPU part\t: 0x%x", part) ||
        scan_decimal(line, "CPU revision\t: %d", revision);
  });
  std::string text = "ARM";
  const struct {
    const char* label;
    int32_t value;
  } fields[] = {{" implementer ", implementer},
                {" architecture ", architecture},
                {" variant ", variant},
                {" part ", part},
                {" revision ", revision}};
  for (const auto& field : fields) {
    if (field.value >= 0) text += fmt::format("{}{}", field.label, field.value);
  }
  return text;
}

std::string cpuinfo_processor_name(const std::string& root) {
  int32_t implementer = -1, architecture = -1;
  std::string hardware;
  for_each_cpuinfo_line(root, [&](const char* line) {
    if (scan_hex(line, "CPU implementer\t: 0x%x", implementer) ||
        scan_decimal(line, "CPU architecture: %d", architecture))
      return;
    char word[256];
    if (std::sscanf(line, "Hardware\t: %255s", word) == 1) hardware = word;
  });
  std::string text = implementer_prefix(implementer);
  if (!hardware.empty()) {
    text += hardware;
  } else {
    text += "ARM";
    if (architecture >= 0) text += fmt::format("v{}", architecture);
  }
  return text;
}

}  // namespace base
