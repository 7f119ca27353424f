/*
 * Checks how platform and device properties are read and how a context is created and released,
 * against a scripted fake OpenCL library instead of a real driver. The fixture installs a script
 * with two platforms, keeps their handles and one GPU device, and resets the loader afterwards.
 * Tests that need other behaviour install a second script and fetch new handles under it. The fake
 * records context calls, and the context tests read that record to count creations and releases.
 */
#include "halogen/cl/opencl_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "halogen/cl/context_holder.h"
#include "halogen/cl/exception.h"
#include "halogen/cl/fake_opencl_library.h"
#include "halogen/cl/gpu_devices.h"
#include "support/captured_log.h"

namespace halogen {
namespace {

using test_support::CapturedLog;

class OpenCLInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_opencl::Device device;
    device.name = "Fake GPU";
    // Needs more than 32 bits: a read cut to 32 bits would give 0x23456789 and fail the comparison
    // in ReadsTextAndNumbers.
    device.max_alloc = 0x123456789ull;
    fake_opencl::Script script;
    script.platforms = {halogen_test::platform_of({device}, ""),
                        halogen_test::platform_of({device}, "Second")};
    halogen_test::use_fake_opencl(script);
    platforms_ = platform_ids();
    ASSERT_EQ(platforms_.size(), 2u);
    device_ = device_ids(platforms_[0], CL_DEVICE_TYPE_GPU).at(0);
  }
  void TearDown() override { testing::reset_opencl_loader(); }

  std::vector<cl_platform_id> platforms_;
  cl_device_id device_ = nullptr;
};

TEST_F(OpenCLInfoTest, ReadsTextAndNumbers) {
  EXPECT_EQ(platform_info_string(platforms_[0], CL_PLATFORM_NAME), "");
  EXPECT_EQ(platform_info_string(platforms_[1], CL_PLATFORM_NAME), "Second");
  EXPECT_EQ(device_info_string(device_, CL_DEVICE_NAME), "Fake GPU");
  EXPECT_EQ(device_info_ulong(device_, CL_DEVICE_MAX_MEM_ALLOC_SIZE), 0x123456789ull);
  EXPECT_EQ(device_info_uint(device_, CL_DEVICE_MAX_COMPUTE_UNITS), 8u);
}

TEST_F(OpenCLInfoTest, ANameReportedWithSizeZeroIsEmpty) {
  fake_opencl::Script script;
  script.platforms = {halogen_test::platform_of({})};
  script.platforms[0].name_size_zero = true;
  halogen_test::use_fake_opencl(script);
  // The platform is fetched again because platforms_ was filled under the script that SetUp
  // installed.
  EXPECT_EQ(platform_info_string(platform_ids().at(0), CL_PLATFORM_NAME), "");
}

TEST_F(OpenCLInfoTest, FailedQueriesNameTheirCall) {
  const struct {
    const char* label;
    std::function<void()> query;
    std::string message;
  } cases[] = {
      {"text size", [&] { device_info_string(device_, CL_DEVICE_BOARD_NAME_AMD); },
       "clGetDeviceInfo(object_, info_name, 0, 0, &info_size) returned -30"},
      {"platform text size", [&] { platform_info_string(platforms_[0], CL_PLATFORM_VENDOR); },
       "clGetPlatformInfo(object_, info_name, 0, 0, &info_size) returned -30"},
      // The fake answers only queries of the exact size.
      {"64-bit value", [&] { device_info_ulong(device_, CL_DEVICE_MAX_COMPUTE_UNITS); },
       "clGetDeviceInfo(object_, info_name, sizeof(T), &info_value, 0) returned -30"},
      {"32-bit value", [&] { device_info_uint(device_, CL_DEVICE_LOCAL_MEM_SIZE); },
       "clGetDeviceInfo(object_, info_name, sizeof(T), &info_value, 0) returned -30"},
  };
  CapturedLog log(logging::LOG_ERROR);
  for (const auto& c : cases) {
    try {
      c.query();
      // Reached only when the query returns normally. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.label << ": no exception";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.what(), c.message) << c.label;
      EXPECT_EQ(error.code(), CL_INVALID_VALUE) << c.label;
    }
  }
}

TEST_F(OpenCLInfoTest, ContextHolderCreatesAndReleasesOneContext) {
  {
    ContextHolder holder(platforms_[1], device_);
    EXPECT_NE(holder.context(), nullptr);
    // The expected list holds the key and the platform handle, without a closing zero.
    EXPECT_EQ(halogen_test::fake_opencl_record().context_properties,
              (std::vector<cl_context_properties>{
                  CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platforms_[1])}));
    // Nothing may be released while the holder is alive; the end of this block destroys it and
    // raises the count to 1.
    EXPECT_EQ(halogen_test::fake_opencl_record().contexts_released, 0);
  }
  EXPECT_EQ(halogen_test::fake_opencl_record().contexts_released, 1);
  {
    ContextHolder holder(device_);
    // The record describes the latest creation: it is empty here although the first holder left
    // two entries.
    EXPECT_TRUE(halogen_test::fake_opencl_record().context_properties.empty());
  }
  EXPECT_EQ(halogen_test::fake_opencl_record().contexts_created, 2);
  EXPECT_EQ(halogen_test::fake_opencl_record().contexts_released, 2);
}

TEST_F(OpenCLInfoTest, ContextHolderReleasesAContextReturnedWithAnError) {
  fake_opencl::Script script;
  script.platforms = {halogen_test::platform_of({fake_opencl::Device{}})};
  // The fake hands back a context together with this error, whose value is the -6 in the expected
  // message.
  script.context_error = CL_OUT_OF_HOST_MEMORY;
  halogen_test::use_fake_opencl(script);
  cl_platform_id platform = platform_ids().at(0);
  cl_device_id device = device_ids(platform, CL_DEVICE_TYPE_GPU).at(0);

  CapturedLog log(logging::LOG_ERROR);
  try {
    ContextHolder holder(platform, device);
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "clCreateContext returned -6");
  }
  EXPECT_EQ(halogen_test::fake_opencl_record().contexts_created, 1);
  // The holder never finished its construction, yet the context that came with the error must be
  // released, and exactly once.
  EXPECT_EQ(halogen_test::fake_opencl_record().contexts_released, 1);
}

}  // namespace
}  // namespace halogen
