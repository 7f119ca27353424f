#include "interface/console/compute_apis.h"

#include <map>
#include <stdexcept>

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
  static const std::map<int32_t, std::string> names = {
      {veltrix::kComputeAPICUDA, "CUDA"},
      {veltrix::kComputeAPIMetal, "Metal"},
      {veltrix::kComputeAPIOpenCL, "OpenCL"},
      {veltrix::kComputeAPIVulkan, "Vulkan"},
  };
  const auto it = names.find(api);
  if (it == names.end())
    throw std::out_of_range("Unknown compute API identifier " + std::to_string(api));
  return it->second;
}

}  // namespace console
