// The machine's OpenCL runtime behind the GPU shim (first on
// LD_LIBRARY_PATH), which reports PoCL's CPU device as a GPU: the whole
// discovery path runs on a real device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "halogen/cl/compute_api.h"
#include "halogen/cl/context_holder.h"
#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl.h"
#include "halogen/cl/opencl_info.h"
#include "halogen/cl/opencl_library.h"

namespace halogen {
namespace {

// The index of the PoCL platform, or -1.
int pocl_platform() {
  std::vector<cl_platform_id> platforms = platform_ids();
  for (size_t i = 0; i < platforms.size(); ++i) {
    if (platform_info_string(platforms[i], CL_PLATFORM_NAME) == "Portable Computing Language")
      return static_cast<int>(i);
  }
  return -1;
}

TEST(GPUShimTest, ListsThePoCLDeviceAsAGPU) {
  ASSERT_TRUE(load_opencl());
  const int platform = pocl_platform();
  ASSERT_GE(platform, 0) << "PoCL is not installed (scripts/install-deps)";

  const std::vector<DeviceId> devices = gpu_devices();
  const DeviceId pocl{3, platform, 0};
  ASSERT_NE(std::find(devices.begin(), devices.end(), pocl), devices.end())
      << "is the shim first on LD_LIBRARY_PATH?";
  EXPECT_EQ(preferred_compute_api(), 3);
  EXPECT_TRUE(is_compute_device_valid(pocl));
  if (platform == 0) {
    EXPECT_EQ(devices.front(), (DeviceId{3, 0, 0}));
    EXPECT_TRUE(is_compute_device_valid({3, -1, -1}));
  }

  // PoCL has no board name: the device's own name describes it.
  cl_device_id device = device_handle(pocl);
  const std::string name = device_info_string(device, CL_DEVICE_NAME);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(compute_device_description(pocl), name);

  json::Value listing = json::parse(compute_apis_json());
  ASSERT_EQ(listing["apis"].size(), 1u);
  json::Value api = listing["apis"][0];
  EXPECT_EQ(api["id"].get<int>(), 3);
  EXPECT_EQ(api["name"].get<std::string>(), "OpenCL");
  EXPECT_EQ(api["devices"].size(), devices.size());
}

TEST(GPUShimTest, HoldsAContextOnTheDevice) {
  ASSERT_TRUE(load_opencl());
  const int platform = pocl_platform();
  ASSERT_GE(platform, 0);
  const DeviceId pocl{3, platform, 0};
  ASSERT_TRUE(is_compute_device_valid(pocl)) << "is the shim first on LD_LIBRARY_PATH?";
  ContextHolder holder(platform_handle(pocl), device_handle(pocl));
  ASSERT_NE(holder.context(), nullptr);
  cl_uint devices = 0;
  EXPECT_EQ(clGetContextInfo(holder.context(), CL_CONTEXT_NUM_DEVICES, sizeof(devices), &devices,
                             nullptr),
            CL_SUCCESS);
  EXPECT_EQ(devices, 1u);
}

}  // namespace
}  // namespace halogen
