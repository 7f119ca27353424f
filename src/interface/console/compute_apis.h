// The compute-API questions of the command line and the usage, answered from
// the harness's compute layer (veltrix/compute_layer.h): only OpenCL can be
// available, and only when the layer lists a suitable GPU device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

// 3 (OpenCL).
int32_t default_compute_api();

// Of 1, 2, 3 and 6 in that order, the APIs available here: {3} when the
// compute layer lists a suitable GPU device, else none.
std::vector<int32_t> available_compute_apis();

// True only for 3 while the compute layer lists a suitable GPU device.
bool is_compute_api_available(int32_t api);

// "CUDA", "Metal", "OpenCL" or "Vulkan" for 1, 2, 3 and 6; any other
// identifier throws std::out_of_range naming it.
std::string compute_api_name(int32_t api);

}  // namespace console
