// The fixture of the thorium tests: the machine's OpenCL runtime (PoCL)
// reached through the scripted double, and an archive of test kernels.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl.h"
#include "halogen/cl/opencl_info.h"
#include "halogen/cl/opencl_library.h"
#include "halogen/cl/testing.h"
#include "thorium/doubles/scripted_opencl.h"
#include "thorium/opencl_device.h"

namespace thorium::testing_support {

// The scripted double's state, with the library loaded through it.
inline scripted_opencl::State* scripted() {
  static scripted_opencl::State* state = [] {
    halogen::testing::reset_opencl_loader(SCRIPTED_OPENCL_LIBRARY, SCRIPTED_OPENCL_LIBRARY);
    if (!halogen::load_opencl()) return static_cast<scripted_opencl::State*>(nullptr);
    void* library = dlopen(SCRIPTED_OPENCL_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return static_cast<scripted_opencl::State*>(nullptr);
    auto* lookup =
        reinterpret_cast<scripted_opencl::State* (*)()>(dlsym(library, "scripted_opencl_state"));
    return lookup ? lookup() : nullptr;
  }();
  return state;
}

class OpenCLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = scripted();
    ASSERT_NE(state_, nullptr) << "the scripted OpenCL double did not load";
    *state_ = scripted_opencl::State{};
    for (cl_platform_id platform : halogen::platform_ids()) {
      if (halogen::platform_info_string(platform, CL_PLATFORM_NAME) !=
          "Portable Computing Language")
        continue;
      auto devices = halogen::device_ids(platform, CL_DEVICE_TYPE_ALL);
      if (devices.empty()) continue;
      platform_ = platform;
      device_id_ = devices.front();
    }
    ASSERT_NE(device_id_, nullptr) << "PoCL is not installed (scripts/install-deps)";
  }

  void TearDown() override {
    if (state_ != nullptr) {
      EXPECT_EQ(state_->live_events, 0) << "events left unreleased";
      *state_ = scripted_opencl::State{};
    }
  }

  // A device on PoCL, read after the test's scripting.
  std::unique_ptr<OpenCLDevice> open_device() {
    return std::make_unique<OpenCLDevice>(platform_, device_id_);
  }

  long calls_of(const std::string& name) { return state_->calls_of[name]; }

  // The next call of `name` (after `skip` others) fails with `code`.
  void fail_next(const std::string& name, cl_int code, long skip = 0) {
    state_->fail_name = name;
    state_->fail_code = code;
    state_->fail_skip = skip;
  }

  scripted_opencl::State* state_ = nullptr;
  cl_platform_id platform_ = nullptr;
  cl_device_id device_id_ = nullptr;
};

// Runs `body`, expecting a ThoriumException whose message is `message`.
template <typename F>
void expect_thorium_error(F&& body, const std::string& message) {
  try {
    body();
    ADD_FAILURE() << "no exception; expected: " << message;
  } catch (const ThoriumException& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

}  // namespace thorium::testing_support
