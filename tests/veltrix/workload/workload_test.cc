// The statistics every run computes from its measured runtimes.
#include "veltrix/workload/workload.h"

#include <gtest/gtest.h>

#include <vector>

#include "veltrix/workload_ids.h"
#include "veltrix/workload/workload_test_support.h"

namespace veltrix {
namespace {

using test::Script;
using test::ScriptedCPUWorkload;

// With two or more runtimes the first is the warm-up: it is reported apart and kept out of both
// the runtime and the throughput. A single runtime has to count, so its warm-up is 0.
TEST(WorkloadTest, ComputeResultLeavesOutTheWarmUp) {
  struct Case {
    std::vector<double> runtimes;
    uint64_t work;
    double warmup;
    std::vector<double> counted;
    double runtime;
    double throughput;
  };
  // Second row: 2.0 is the warm-up, 1.0 and 3.0 average to 2.0, and 100 units of work / 2.0 s
  // gives 50. The last row shows that zero work gives zero throughput.
  const Case cases[] = {
      {{0.5}, 100, 0.0, {0.5}, 0.5, 200.0},
      {{2.0, 1.0, 3.0}, 100, 2.0, {1.0, 3.0}, 2.0, 50.0},
      {{4.0, 0.25}, 1000, 4.0, {0.25}, 0.25, 4000.0},
      {{1.0, 0.5}, 0, 1.0, {0.5}, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.runtimes));
    WorkloadOptions options;
    Script script;
    script.work = c.work;
    ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
    const WorkloadResult result = workload.compute_result(c.runtimes);
    EXPECT_EQ(result.runtime_warmup, c.warmup);
    EXPECT_EQ(result.runtimes, c.counted);
    // Exact comparison of doubles holds because the inputs and results are all exactly
    // representable in binary.
    EXPECT_EQ(result.runtime, c.runtime);
    EXPECT_EQ(result.throughput, c.throughput);
    EXPECT_EQ(result.work, c.work);
    EXPECT_EQ(result.id, 777);
    EXPECT_EQ(result.unit, 9);
    EXPECT_EQ(result.threads, 1);
    // The script's validate would answer true, so false here shows that computing a result does
    // not validate it.
    EXPECT_FALSE(result.valid);
    // The returned record is the workload's own.
    EXPECT_EQ(workload.result().runtimes, c.counted);
  }
}

// An empty list clears the runtimes and leaves the other measurements as they were: zeros on a new
// workload, where even work is 0 although the script says 100, and the earlier values after a real
// computation.
TEST(WorkloadTest, ComputeResultOfNoRuntimesKeepsTheMeasurements) {
  WorkloadOptions options;
  Script script;
  script.work = 100;
  ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);

  WorkloadResult result = workload.compute_result({});
  EXPECT_EQ(result.runtime, 0.0);
  EXPECT_EQ(result.throughput, 0.0);
  EXPECT_EQ(result.work, 0u);
  EXPECT_TRUE(result.runtimes.empty());
  EXPECT_EQ(result.id, 777);
  EXPECT_EQ(result.threads, 1);

  // Gives runtime 2.0 and throughput 50, which the empty call after it must preserve.
  workload.compute_result({2.0, 1.0, 3.0});
  result = workload.compute_result({});
  EXPECT_EQ(result.runtime, 2.0);
  EXPECT_EQ(result.throughput, 50.0);
  EXPECT_EQ(result.work, 100u);
  EXPECT_TRUE(result.runtimes.empty());
}

TEST(WorkloadTest, RateIsWorkPerSecond) {
  WorkloadOptions options;
  Script script;
  script.work = 1000;
  ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
  // 1000 units / 0.25 s = 4000 per second; the rate needs no earlier compute_result.
  EXPECT_EQ(workload.rate(0.25), 4000.0);
  EXPECT_EQ(workload.rate(2.0), 500.0);
}

TEST(WorkloadTest, ReleasesAttachedKernelRecords) {
  WorkloadOptions options;
  Script script;
  KernelNode* kernel = new KernelNode;
  // Keeps the record alive after the workload is gone, so that its count can still be read.
  kernel->add_ref();  // the test's own reference
  {
    struct WithKernel : ScriptedCPUWorkload {
      WithKernel(Script* script, const WorkloadOptions* options, KernelNode* kernel)
          : ScriptedCPUWorkload(script, kSectionSingleCore, options) {
        // The pointer is stored without add_ref: the workload takes over the reference the record
        // was created with, which together with the test's own makes 2.
        result_.kernels.push_back(kernel);
      }
    } workload(&script, &options, kernel);
    EXPECT_EQ(kernel->refcount, 2);
  }
  // Leaving the block destroyed the workload, which must give up exactly one reference.
  EXPECT_EQ(kernel->refcount, 1);
  kernel->release();
}

}  // namespace
}  // namespace veltrix
