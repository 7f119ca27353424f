// The machine's own OpenCL runtime, loaded as the program loads it. Here it
// is PoCL, whose only device is a CPU: the program finds no GPU.
#include <gtest/gtest.h>

#include <string>

#include "halogen/cl/compute_api.h"
#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl.h"
#include "halogen/cl/opencl_entry_points.h"
#include "halogen/cl/opencl_info.h"
#include "halogen/cl/opencl_library.h"
#include "halogen/cl/testing.h"
#include "support/captured_log.h"

namespace halogen {
namespace {

using test_support::CapturedLog;

// True when some platform reports a device of GPU type, asked directly.
bool machine_has_gpu() {
  for (cl_platform_id platform : platform_ids()) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &count) == CL_SUCCESS &&
        count > 0)
      return true;
  }
  return false;
}

TEST(OpenCLRuntimeTest, LoadsEveryEntryPointOnce) {
  CapturedLog log(logging::LOG_WARNING);
  ASSERT_TRUE(load_opencl());
  EXPECT_TRUE(load_opencl());
  EXPECT_EQ(log.take(), "");
#define EXPECT_BOUND(result, name, parameters, arguments) \
  EXPECT_TRUE(testing::entry_point_bound(#name)) << #name;
  HALOGEN_OPENCL_ENTRY_POINTS(EXPECT_BOUND)
#undef EXPECT_BOUND
}

TEST(OpenCLRuntimeTest, ListsItsPlatforms) {
  ASSERT_TRUE(load_opencl());
  ASSERT_FALSE(platform_ids().empty()) << "no OpenCL runtime installed (scripts/install-deps)";
  for (cl_platform_id platform : platform_ids()) {
    EXPECT_FALSE(platform_info_string(platform, CL_PLATFORM_NAME).empty());
  }
}

TEST(OpenCLRuntimeTest, ACPUOnlyRuntimeOffersNoGPUSection) {
  ASSERT_TRUE(load_opencl());
  if (machine_has_gpu()) GTEST_SKIP() << "this machine has a GPU";
  EXPECT_TRUE(gpu_devices().empty());
  EXPECT_EQ(preferred_compute_api(), 0);
  EXPECT_TRUE(available_compute_apis().empty());
  EXPECT_FALSE(is_compute_device_valid({3, -1, -1}));
  EXPECT_EQ(compute_apis_json(), "{\n  \"apis\": []\n}");
}

}  // namespace
}  // namespace halogen
