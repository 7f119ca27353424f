// Naming a GPU device by position: compute API, platform, device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace halogen {

// Compute-API identifiers. Only OpenCL can be available.
using ComputeAPI = int32_t;
constexpr ComputeAPI kComputeAPICUDA = 1;
constexpr ComputeAPI kComputeAPIMetal = 2;
constexpr ComputeAPI kComputeAPIOpenCL = 3;
constexpr ComputeAPI kComputeAPIVulkan = 6;

// A device named by position: `platform` indexes the platform list,
// `device` the platform's ordered GPU list. Handles are resolved afresh from
// the positions whenever one is needed.
struct DeviceId {
  ComputeAPI api = 0;
  int32_t platform = 0;
  int32_t device = 0;

  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// The list position an index names: -1 stands for 0; any other negative
// index names nothing (nullopt).
inline std::optional<size_t> resolve_index(int32_t index) {
  if (index == -1) return 0;
  if (index < 0) return std::nullopt;
  return static_cast<size_t>(index);
}

}  // namespace halogen
