/*
 * Answers the console's compute-API questions by asking the compute layer for GPU devices on each
 * call, so nothing is cached here.
 */
#include "interface/console/compute_apis.h"

#include <stdexcept>

#include "halogen/cl/compute_api.h"
#include "veltrix/compute_layer.h"

namespace console {

int32_t default_compute_api() { return veltrix::kComputeAPIOpenCL; }

std::vector<int32_t> available_compute_apis() {
  std::vector<int32_t> apis;
  if (veltrix::compute_layer()->has_gpu_devices()) apis.push_back(veltrix::kComputeAPIOpenCL);
  return apis;
}

bool is_compute_api_available(int32_t api) {
  return api == veltrix::kComputeAPIOpenCL && veltrix::compute_layer()->has_gpu_devices();
}

std::string compute_api_name(int32_t api) {
  try {
    return halogen::compute_api_name(api);
  } catch (const std::out_of_range&) {
    // Same exception type, rethrown so that its message names the identifier that was passed in.
    throw std::out_of_range("Unknown compute API identifier " + std::to_string(api));
  }
}

}  // namespace console
