/*
 * Builds the device list by testing the mask's CPU bit.
 */
#include "kits/cycles/device.h"

namespace ccl {

std::vector<DeviceInfo> Device::available_devices(unsigned mask) {
  std::vector<DeviceInfo> devices;
  if (mask & DEVICE_MASK_CPU) devices.push_back({DEVICE_CPU, "CPU", "CPU", 0});
  return devices;
}

}  // namespace ccl
