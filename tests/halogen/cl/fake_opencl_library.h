// Test helper: points the halogen loader at the scripted fake OpenCL library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "base/logging.h"
#include "halogen/cl/doubles/fake_opencl.h"
#include "halogen/cl/opencl_library.h"
#include "halogen/cl/testing.h"

namespace halogen_test {

// The fake's own handle: the loader opens the same path and so the same
// instance, which this scripts.
inline void* fake_opencl_handle() {
  static void* handle = dlopen(FAKE_OPENCL_LIBRARY, RTLD_LAZY);
  return handle;
}

// Replaces the fake's script, leaving the loader and discovered devices as
// they are.
inline void rescript_fake_opencl(const fake_opencl::Script& script) {
  void* handle = fake_opencl_handle();
  ASSERT_NE(handle, nullptr) << dlerror();
  auto run = reinterpret_cast<decltype(&::fake_opencl_run)>(dlsym(handle, "fake_opencl_run"));
  ASSERT_NE(run, nullptr);
  run(&script);
}

// Scripts the fake, loads it as the OpenCL library (a fresh load) and forgets
// any discovered devices.
inline void use_fake_opencl(const fake_opencl::Script& script) {
  rescript_fake_opencl(script);
  halogen::testing::reset_opencl_loader(FAKE_OPENCL_LIBRARY, "/nonexistent/libOpenCL.so.1");
  halogen::testing::reset_device_cache();
  ASSERT_TRUE(halogen::load_opencl());
}

// What the fake saw since it was last scripted.
inline const fake_opencl::Record& fake_opencl_record() {
  auto record = reinterpret_cast<decltype(&::fake_opencl_record)>(
      dlsym(fake_opencl_handle(), "fake_opencl_record"));
  return *record();
}

// A platform named `name` holding `devices`.
inline fake_opencl::Platform platform_of(std::vector<fake_opencl::Device> devices,
                                         std::string name = "Fake Platform") {
  return fake_opencl::Platform{std::move(name), std::move(devices)};
}

// Base of the tests over the fake library: WARNING records of failed
// queries stay quiet (tests that expect them capture them), and every test
// ends with the loader and the device list reset.
class FakeOpenCLTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::SetMinLogLevel(logging::LOG_ERROR); }
  void TearDown() override {
    logging::SetMinLogLevel(level_);
    halogen::testing::reset_opencl_loader();
    halogen::testing::reset_device_cache();
  }

 private:
  const int level_ = logging::GetMinLogLevel();
};

}  // namespace halogen_test
