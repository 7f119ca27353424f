#include <cstdint>
#include <string>
#include <unordered_map>

#include "veltrix/workload/cpu/python_workload.h"

namespace veltrix {

std::unordered_map<std::string, const uint8_t*>& python_export_digests() {
  // Recorded by an independent run of the scripts at build time.
  static const char* const kEntries[][2] = {
#include "python_export_digests_full.inc"
  };
  static std::unordered_map<std::string, const uint8_t*> digests = [] {
    std::unordered_map<std::string, const uint8_t*> map;
    for (const auto& entry : kEntries) map[entry[0]] = reinterpret_cast<const uint8_t*>(entry[1]);
    return map;
  }();
  return digests;
}

}  // namespace veltrix
