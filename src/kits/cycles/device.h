// The render devices the kit offers. This kit renders on the processor
// only, so the list holds at most one CPU device.
#pragma once

#include <string>
#include <vector>

namespace ccl {

enum DeviceType { DEVICE_NONE = 0, DEVICE_CPU = 1 };

// Device-type masks: bit (1 << type).
constexpr unsigned DEVICE_MASK_CPU = 1u << DEVICE_CPU;
constexpr unsigned DEVICE_MASK_ALL = ~0u;

struct DeviceInfo {
  DeviceType type = DEVICE_NONE;
  std::string description;
  std::string id;
  int num = 0;
};

class Device {
 public:
  // The devices whose type bit is set in `mask`: one "CPU" device when the
  // CPU bit (DEVICE_MASK_CPU) is set, else an empty list.
  static std::vector<DeviceInfo> available_devices(unsigned mask = DEVICE_MASK_ALL);
};

}  // namespace ccl
