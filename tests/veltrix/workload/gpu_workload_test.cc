// The GPU run protocol with a scripted workload over a fake compute layer:
// tuning once, transfers timed apart from the kernels' work, and failures
// caught by the run itself.
#include "veltrix/workload/gpu_workload.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/fpcr.h"
#include "veltrix/workload/workload_test_support.h"

namespace veltrix {
namespace {

using test::CapturedLog;
using test::count_of;
using test::FakeComputeLayer;
using test::Script;
using test::ScriptedGPUWorkload;

using Calls = std::vector<std::string>;

// Builds options that pass the OpenCL device check. The platform and device handles are fakes with
// different values, so a mix-up of the two would show when a test compares them with what the
// layer was asked to open.
WorkloadOptions gpu_options(int iterations) {
  WorkloadOptions options;
  options.iterations = iterations;
  options.device = ComputeDeviceId{kComputeAPIOpenCL, 0, 1};
  options.platform_handle = test::fake_handle<cl_platform_id>(0x1000, 0);
  options.device_handle = test::fake_handle<cl_device_id>(0x2000, 1);
  return options;
}

// Messages that start with `prefix`.
int messages_starting(const std::string& log, const std::string& prefix) {
  int n = 0;
  // `rfind` with position 0 matches at the start of the message alone. Callers end the prefix with
  // a space, so "iteration 1 " does not also count iterations 10 to 19.
  for (const std::string& message : test::messages(log))
    if (message.rfind(prefix, 0) == 0) ++n;
  return n;
}

TEST(GPUWorkloadTest, OpensTheOptionsDeviceUnderTheWorkloadsName) {
  // The workload is not handed the layer, yet its constructor opens the device through it. The
  // fake therefore has to exist before the workload is constructed, here and in the tests below.
  FakeComputeLayer layer;
  const WorkloadOptions options = gpu_options(1);
  Script script;
  ScriptedGPUWorkload workload(&script, &options);
  EXPECT_EQ(layer.opened_platform, options.platform_handle);
  EXPECT_EQ(layer.opened_device, options.device_handle);
  EXPECT_EQ(layer.opened_name, "ScriptedGPUWorkload");
  EXPECT_EQ(workload.name(), "ScriptedGPUWorkload");
  EXPECT_EQ(workload.threads(), 1);
}

TEST(GPUWorkloadTest, OnlyOpenCLCanRunIt) {
  Script script;
  {
    // With the fake layer in place a device could be opened, so the throw comes from the API value
    // itself.
    FakeComputeLayer layer;
    for (int api : {-1, 0, 1, 2, 6}) {
      WorkloadOptions options = gpu_options(1);
      options.device.api = api;
      EXPECT_THROW(ScriptedGPUWorkload(&script, &options), std::runtime_error) << api;
    }
  }
  // The built-in layer cannot open a device.
  WorkloadOptions options;
  // The fake layer ended with the block above. The API is now the accepted one, and construction
  // still has to throw.
  options.device = ComputeDeviceId{kComputeAPIOpenCL, 0, 0};
  EXPECT_THROW(ScriptedGPUWorkload(&script, &options), std::runtime_error);
}

TEST(GPUWorkloadTest, TunesOnceThenTimesTransfersAndWorkApart) {
  FakeComputeLayer layer;
  const WorkloadOptions options = gpu_options(3);
  Script script;
  CapturedLog log;
  ScriptedGPUWorkload workload(&script, &options);
  workload.run();
  const std::string text = log.take();

  // Tuning comes once before the loop and validation once after it. Each of the three iterations
  // resets first, then uploads, works and downloads, in that order.
  EXPECT_EQ(script.calls,
            (Calls{"optimize", "reset", "upload", "worker", "download", "reset", "upload", "worker",
                   "download", "reset", "upload", "worker", "download", "validate"}));
  const WorkloadResult& result = workload.result();
  EXPECT_TRUE(result.valid);
  // One runtime fewer than iterations: 3 give 2 here, and 20 give 19 further down.
  EXPECT_EQ(result.runtimes.size(), 2u);
  EXPECT_EQ(result.threads, 1);
  EXPECT_EQ(result.work, 1000u);
  // Nothing tuned: no optimizing line; nothing moved: no transfer lines.
  EXPECT_EQ(count_of(text, "s optimizing"), 0);
  EXPECT_EQ(count_of(text, "uploading"), 0);
  EXPECT_EQ(count_of(text, "downloading"), 0);
  // The iteration that leaves no runtime is still logged, so this count is 3 and not 2.
  EXPECT_EQ(count_of(text, "s running"), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(messages_starting(text, "workload 777 iteration " + std::to_string(i) + " "), 1);
  // The loop line: "workload 777 <seconds>s".
  int loop_lines = 0;
  // The loop line shares its prefix with the iteration lines. The missing word "iteration" is what
  // tells them apart.
  for (const std::string& message : test::messages(text))
    if (message.rfind("workload 777 ", 0) == 0 && message.find("iteration") == std::string::npos)
      ++loop_lines;
  EXPECT_EQ(loop_lines, 1);
  // GPU runs leave flush-to-zero alone.
  EXPECT_EQ(script.flush_to_zero, (std::vector<bool>(3, base::flush_to_zero())));
}

TEST(GPUWorkloadTest, LogsTuningAndTheTransfersThatMovedBytes) {
  struct Case {
    uint64_t up;
    uint64_t down;
  };
  // Upload alone, download alone, then both, so each direction is shown to be logged independently
  // of the other.
  for (const Case c : {Case{4096, 0}, Case{0, 1 << 20}, Case{512, 512}}) {
    SCOPED_TRACE(testing::Message() << c.up << " up, " << c.down << " down");
    FakeComputeLayer layer;
    layer.upload_bytes = c.up;
    layer.download_bytes = c.down;
    const WorkloadOptions options = gpu_options(2);
    Script script;
    CapturedLog log;
    ScriptedGPUWorkload workload(&script, &options);
    // Makes the scripted tuning step count as having tuned something, which brings out the
    // optimizing line that the previous test expects to be absent.
    workload.optimized = true;
    workload.run();
    const std::string text = log.take();
    EXPECT_EQ(count_of(text, "s optimizing"), 1);
    // One line per iteration that moved bytes: two iterations give 2, and a direction with zero
    // bytes gives none.
    EXPECT_EQ(count_of(text, ") uploading"), c.up != 0 ? 2 : 0);
    EXPECT_EQ(count_of(text, ") downloading"), c.down != 0 ? 2 : 0);
    EXPECT_EQ(count_of(text, "s running"), 2);
    EXPECT_TRUE(workload.result().valid);
  }
}

TEST(GPUWorkloadTest, TwentyIterationsCountNineteenRuntimes) {
  FakeComputeLayer layer;
  const WorkloadOptions options = gpu_options(20);
  Script script;
  CapturedLog log;
  ScriptedGPUWorkload workload(&script, &options);
  workload.run();
  const std::string text = log.take();
  EXPECT_EQ(workload.result().runtimes.size(), 19u);
  EXPECT_EQ(count_of(text, "s running"), 20);
  // Iterations are numbered from 0, so 19 is the last of twenty and 20 must not appear.
  EXPECT_EQ(messages_starting(text, "workload 777 iteration 19 "), 1);
  EXPECT_EQ(messages_starting(text, "workload 777 iteration 20 "), 0);
}

TEST(GPUWorkloadTest, ExceptionEndsTheRunAsInvalidWithoutEscaping) {
  FakeComputeLayer layer;
  const WorkloadOptions options = gpu_options(5);
  Script script;
  // Worker calls count from 0. Calls 0 and 1 finish and log their "s running" lines, call 2
  // throws, and iterations 3 and 4 do not start.
  script.throw_at_worker = 2;
  CapturedLog log;
  ScriptedGPUWorkload workload(&script, &options);
  EXPECT_NO_THROW(workload.run());
  const std::string text = log.take();
  EXPECT_EQ(count_of(text, "ERROR"), 1);
  EXPECT_EQ(count_of(text, "worker failed"), 1);
  // The exception is logged as the single error. It must not be reported a second time as a
  // validation failure.
  EXPECT_EQ(count_of(text, "failed validation"), 0);
  EXPECT_EQ(count_of(text, "s running"), 2);
  // No loop line: the run ended before it.
  for (const std::string& message : test::messages(text))
    EXPECT_FALSE(message.rfind("workload 777 ", 0) == 0 && message.find("iteration") == std::string::npos)
        << message;
  const WorkloadResult& result = workload.result();
  EXPECT_FALSE(result.valid);
  // Two iterations did finish, but a run ended by an exception hands out no runtimes and no
  // throughput.
  EXPECT_TRUE(result.runtimes.empty());
  EXPECT_EQ(result.throughput, 0.0);
}

TEST(GPUWorkloadTest, FailedValidationRecordsNoGpuTimings) {
  FakeComputeLayer layer;
  // Bytes are moved and tuning is switched on, so both GPU timings would have something to record
  // if the run were valid.
  layer.upload_bytes = 64;
  const WorkloadOptions options = gpu_options(3);
  Script script;
  script.valid = false;
  CapturedLog log;
  ScriptedGPUWorkload workload(&script, &options);
  workload.optimized = true;
  workload.run();
  EXPECT_EQ(count_of(log.take(), "workload 777 failed validation"), 1);
  const WorkloadResult& result = workload.result();
  EXPECT_FALSE(result.valid);
  // Unlike a run ended by an exception, this one completed its loop, so its two runtimes stay. The
  // optimize and transfer times are left at zero because validation failed.
  EXPECT_EQ(result.runtimes.size(), 2u);
  EXPECT_EQ(result.optimize_runtime, 0.0);
  EXPECT_EQ(result.transfer_runtime, 0.0);
}

TEST(GPUWorkloadTest, CancelledBeforeTheFirstIterationSkipsValidation) {
  FakeComputeLayer layer;
  const bool cancelled = true;
  WorkloadOptions options = gpu_options(20);
  // The options hold a pointer to the flag and not its value, so the flag has to outlive the run.
  // It is already set when the run begins.
  options.cancelled = &cancelled;
  Script script;
  ScriptedGPUWorkload workload(&script, &options);
  workload.run();
  // Tuning precedes the first look at the flag, so it still happens. No iteration starts, and with
  // no output to check validation is skipped too.
  EXPECT_EQ(script.calls, (Calls{"optimize"}));
  EXPECT_FALSE(workload.result().valid);
  EXPECT_TRUE(workload.result().runtimes.empty());
  EXPECT_EQ(workload.result().threads, 1);
}

}  // namespace
}  // namespace veltrix
