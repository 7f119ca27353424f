// Test doubles of the console tests: a compute layer that lists a GPU or
// none, and a command-line runner that captures standard error.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/console/command_line.h"
#include "veltrix/compute_layer.h"

namespace console::test {

// Installed for its lifetime: answers whether a suitable GPU device exists.
class FakeGpu : public veltrix::ComputeLayer {
 public:
  explicit FakeGpu(bool present = true)
      : present_(present), previous_(veltrix::set_compute_layer(this)) {}
  ~FakeGpu() override { veltrix::set_compute_layer(previous_); }

  int32_t preferred_compute_api() override {
    return present_ ? veltrix::kComputeAPIOpenCL : veltrix::kComputeAPINone;
  }
  bool has_gpu_devices() override { return present_; }
  cl_platform_id platform_handle(const veltrix::ComputeDeviceId&) override { return nullptr; }
  cl_device_id device_handle(const veltrix::ComputeDeviceId&) override { return nullptr; }
  std::unique_ptr<veltrix::ComputeSession> open_session(cl_platform_id, cl_device_id,
                                                        const std::string&) override {
    return nullptr;
  }

 private:
  bool present_;
  veltrix::ComputeLayer* previous_;
};

// One parse of `words` behind a program name, with what it wrote to
// standard error.
struct Parsed {
  int result = -1;
  ConsoleOptions options;
  std::string errors;
};

inline Parsed parse(const std::vector<std::string>& words) {
  std::vector<std::string> storage = {"veltrix_test"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  Parsed parsed;
  testing::internal::CaptureStderr();
  try {
    parsed.result =
        parse_command_line(parsed.options, static_cast<int>(storage.size()), argv.data());
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  parsed.errors = testing::internal::GetCapturedStderr();
  return parsed;
}

}  // namespace console::test
