#include "base/gadget/cpuinfo.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>

#include <fmt/format.h>

#include "base/string_util.h"

namespace base {
namespace {

// Reported like the platform facts: by the target the program is built
// for, never by what the listing looks like.
#if defined(__x86_64__)
constexpr bool kX86Rules = true;
#else
constexpr bool kX86Rules = false;
#endif

// What the x86 rules answer when the listing names nothing.
constexpr char kX86Family[] = "x86_64";

// Calls `visit` with every line of the file (a missing file has none).
void for_each_cpuinfo_line(const std::string& root,
                           const std::function<void(const char*)>& visit) {
  std::ifstream in(root + "/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) visit(line.c_str());
}

// Calls `visit` with the key and value of every "key : value" line, both
// without the white space around them (the x86 listing's layout).
void for_each_cpuinfo_field(
    const std::string& root,
    const std::function<void(const std::string&, const std::string&)>& visit) {
  for_each_cpuinfo_line(root, [&](const char* line) {
    const std::string text = line;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) visit(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
  });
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

// A value that is a whole decimal number overwrites `value`; any other text
// ("unknown") leaves it.
void parse_decimal(const std::string& text, int32_t& value) {
  int32_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error == std::errc() && end == text.data() + text.size()) value = parsed;
}

struct LabelledField {
  const char* label;
  int32_t value;
};

// `text` followed by the label and decimal value of every field of 0 or
// more; a field below 0 was not given.
std::string with_fields(std::string text, std::initializer_list<LabelledField> fields) {
  for (const LabelledField& field : fields) {
    if (field.value >= 0) text += fmt::format("{}{}", field.label, field.value);
  }
  return text;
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

std::string arm_processor_identification(const std::string& root) {
  int32_t implementer = -1, architecture = -1, variant = -1, part = -1, revision = -1;
  for_each_cpuinfo_line(root, [&](const char* line) {
    scan_hex(line, "CPU implementer\t: 0x%x", implementer) ||
        scan_decimal(line, "CPU architecture: %d", architecture) ||
        scan_hex(line, "CPU variant\t: 0x%x", variant) ||
        scan_hex(line, "CPU part\t: 0x%x", part) ||
        scan_decimal(line, "CPU revision\t: %d", revision);
  });
  return with_fields("ARM", {{" implementer ", implementer},
                             {" architecture ", architecture},
                             {" variant ", variant},
                             {" part ", part},
                             {" revision ", revision}});
}

std::string arm_processor_name(const std::string& root) {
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

std::string x86_processor_identification(const std::string& root) {
  std::string vendor;
  int32_t family = -1, model = -1, stepping = -1;
  for_each_cpuinfo_field(root, [&](const std::string& key, const std::string& value) {
    if (key == "vendor_id") {
      vendor = value;
    } else if (key == "cpu family") {
      parse_decimal(value, family);
    } else if (key == "model") {
      parse_decimal(value, model);
    } else if (key == "stepping") {
      parse_decimal(value, stepping);
    }
  });
  return with_fields(vendor.empty() ? kX86Family : vendor,
                     {{" family ", family}, {" model ", model}, {" stepping ", stepping}});
}

std::string x86_processor_name(const std::string& root) {
  std::string model_name, vendor;
  for_each_cpuinfo_field(root, [&](const std::string& key, const std::string& value) {
    if (key == "model name") model_name = value;
    if (key == "vendor_id") vendor = value;
  });
  if (!model_name.empty()) return model_name;
  return vendor.empty() ? kX86Family : vendor;
}

std::string cpuinfo_processor_identification(const std::string& root) {
  return kX86Rules ? x86_processor_identification(root) : arm_processor_identification(root);
}

std::string cpuinfo_processor_name(const std::string& root) {
  return kX86Rules ? x86_processor_name(root) : arm_processor_name(root);
}

}  // namespace base
