// The compute-API registry: which APIs exist, which are usable here, their
// devices and the JSON device listing. Only OpenCL (3) can be usable: when
// its library loads and it has at least one suitable GPU device. Loads the
// OpenCL library on first need. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "halogen/cl/device_id.h"

namespace halogen {

// The API used when the user names none by default: 3 (OpenCL).
ComputeAPI default_compute_api();

// 3 when OpenCL is usable, else 0 (no API).
ComputeAPI preferred_compute_api();

// The usable APIs among the known ones (1, 2, 3, 6, in that order): {3} or {}.
std::vector<ComputeAPI> available_compute_apis();

// True only for 3, and only when OpenCL is usable.
bool is_compute_api_available(ComputeAPI api);

// "CUDA", "Metal", "OpenCL" or "Vulkan"; any other identifier throws
// std::out_of_range ("map::at").
std::string compute_api_name(ComputeAPI api);

// gpu_devices() for 3; empty for any other API.
std::vector<DeviceId> compute_devices(ComputeAPI api);

// device_description() for an OpenCL identifier, "" for any other API.
std::string compute_device_description(const DeviceId& id);

// is_device_suitable() for an OpenCL identifier, false for any other API.
bool is_compute_device_valid(const DeviceId& id);

// True when `id` is an OpenCL identifier, OpenCL is usable and the platform
// index (-1 standing for 0; other negatives never valid) is below the number
// of platforms. The device index is not looked at.
bool is_compute_platform_valid(const DeviceId& id);

// The listing {"apis": [{"devices": [...], "id": 3, "name": "OpenCL"}]},
// devices as {"description", "device_id", "platform_id"}; keys sorted,
// indented by 2, no final newline. A description that is not UTF-8 is left
// out of its device's object. Without a usable API: "{\n  \"apis\": []\n}".
std::string compute_apis_json();

}  // namespace halogen
