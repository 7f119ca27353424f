// Test doubles of the harness: scripted workloads that record the hooks a
// run protocol calls, a compute layer without OpenCL, and a log capture.
#pragma once

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/fpcr.h"
#include "base/logging.h"
#include "support/captured_log.h"
#include "veltrix/compute_layer.h"
#include "veltrix/workload/cpu_workload.h"
#include "veltrix/workload/gpu_workload.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix::test {

// Every record at INFO and above, captured from standard error.
using CapturedLog = test_support::CapturedLog;

// Occurrences of `needle` in `text`.
inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The messages of the captured records, without their "[...] " prefixes.
inline std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t text = line.find("] ");
    lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
    start = end + 1;
  }
  return lines;
}

// A distinct, never dereferenced handle per index; -1 is the first.
template <typename Handle>
Handle fake_handle(uintptr_t base, int32_t index) {
  return reinterpret_cast<Handle>(base + static_cast<uintptr_t>(index < 0 ? 0 : index));
}

// A compute layer with one scripted OpenCL device, installed for its
// lifetime. Its sessions move the configured byte counts.
class FakeComputeLayer : public ComputeLayer {
 public:
  FakeComputeLayer() : previous_(set_compute_layer(this)) {}
  ~FakeComputeLayer() override { set_compute_layer(previous_); }

  int32_t preferred_compute_api() override { return devices ? kComputeAPIOpenCL : kComputeAPINone; }
  bool has_gpu_devices() override { return devices; }
  cl_platform_id platform_handle(const ComputeDeviceId& id) override {
    return fake_handle<cl_platform_id>(0x1000, id.platform);
  }
  cl_device_id device_handle(const ComputeDeviceId& id) override {
    return fake_handle<cl_device_id>(0x2000, id.device);
  }
  std::unique_ptr<ComputeSession> open_session(cl_platform_id platform, cl_device_id device,
                                               const std::string& name) override {
    opened_platform = platform;
    opened_device = device;
    opened_name = name;
    return std::make_unique<Session>(this);
  }

  bool devices = true;
  uint64_t upload_bytes = 0;
  uint64_t download_bytes = 0;
  cl_platform_id opened_platform = nullptr;
  cl_device_id opened_device = nullptr;
  std::string opened_name;

 private:
  class Session : public ComputeSession {
   public:
    explicit Session(FakeComputeLayer* layer) : layer_(layer) {}
    uint64_t upload() override { return layer_->upload_bytes; }
    uint64_t download() override { return layer_->download_bytes; }

   private:
    FakeComputeLayer* layer_;
  };

  ComputeLayer* previous_;
};

// What a scripted workload saw.
struct Script {
  std::vector<std::string> calls;     // hooks in call order
  std::vector<bool> flush_to_zero;    // flush-to-zero inside each worker call
  std::vector<int> concurrency;       // arena concurrency inside each worker call
  int throw_at_worker = -1;           // worker call (from 0) that throws
  bool* cancel = nullptr;             // set to true by worker call cancel_at_worker
  int cancel_at_worker = -1;
  bool valid = true;                  // validate's answer
  uint64_t work = 1000;
};

// The hooks of Workload, recorded into a Script; Base is CPUWorkload,
// TBBWorkload or GPUWorkload.
template <typename Base>
class Scripted : public Base {
 public:
  template <typename... Args>
  explicit Scripted(Script* script, Args&&... args)
      : Base(std::forward<Args>(args)...), script_(script) {}

  int id() const override { return 777; }
  int unit() const override { return 9; }
  uint64_t work() const override { return script_->work; }
  void reset() override { script_->calls.push_back("reset"); }
  void finalize() override { script_->calls.push_back("finalize"); }
  void save_visualization() override { script_->calls.push_back("save_visualization"); }
  void write_outputs() override { script_->calls.push_back("write_outputs"); }
  bool validate() override {
    script_->calls.push_back("validate");
    return script_->valid;
  }
  void worker() override {
    const int index = static_cast<int>(script_->flush_to_zero.size());
    script_->calls.push_back("worker");
    script_->flush_to_zero.push_back(base::flush_to_zero());
    script_->concurrency.push_back(tbb::this_task_arena::max_concurrency());
    if (index == script_->cancel_at_worker) *script_->cancel = true;
    if (index == script_->throw_at_worker) throw std::runtime_error("worker failed");
  }

 protected:
  Script* script_;
};

using ScriptedCPUWorkload = Scripted<CPUWorkload>;
using ScriptedTBBWorkload = Scripted<TBBWorkload>;

// A GPU workload that also records its transfers and tuning.
class ScriptedGPUWorkload : public Scripted<GPUWorkload> {
 public:
  ScriptedGPUWorkload(Script* script, const WorkloadOptions* options)
      : Scripted<GPUWorkload>(script, options, "ScriptedGPUWorkload") {}

  uint64_t upload() override {
    script_->calls.push_back("upload");
    return GPUWorkload::upload();
  }
  uint64_t download() override {
    script_->calls.push_back("download");
    return GPUWorkload::download();
  }
  bool optimize() override {
    script_->calls.push_back("optimize");
    return optimized;
  }

  bool optimized = false;
};

}  // namespace veltrix::test
