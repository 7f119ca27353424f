// The test bed of the GPU workloads on PoCL, which the test-only GPU shim
// (first on LD_LIBRARY_PATH, set by CTest) lists as a GPU: the OpenCL
// compute layer installed, options for device {3, 0, 0}, the optimizer
// cache's workload name set as the workload driver sets it, and runs
// through GPUWorkload::run.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "thorium/optimizer_cache.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/gpu_workload.h"
#include "veltrix/workload/workload_options.h"
#include "veltrix/workload/workload_metadata.h"

namespace veltrix::test {

// The committed optimizer cache of PoCL (the --load-optimizer format):
// tuned sizes of every GPU workload's kernels, so that tests skip the slow
// timed search.
inline const char* committed_optimizer_cache() { return VELTRIX_POCL_OPTIMIZER_CACHE; }

#ifdef VELTRIX_WORKER_PATH
// The built worker runs `workload` alone in the GPU section for one
// iteration with the committed optimizer cache: it exits 0 and records the
// workload valid with a score.
inline void expect_worker_runs_validly(int workload) {
  const std::string command = std::string(VELTRIX_WORKER_PATH) + " --workload " +
                              std::to_string(workload) +
                              " --section 10 --iterations 1 --workload-gap 0"
                              " --skip-sysinfo --json --load-optimizer " +
                              committed_optimizer_cache() + " 2>/dev/null";
  FILE* worker = popen(command.c_str(), "r");
  ASSERT_NE(worker, nullptr);
  std::string out;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), worker)) > 0;) out.append(chunk, n);
  const int status = pclose(worker);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;
  BenchmarkDocument* document = document_from_json(out);
  ASSERT_NE(document, nullptr) << out;
  ASSERT_EQ(document->sections().size(), 1u);
  auto* section = static_cast<SectionNode*>(document->sections()[0]);
  ASSERT_EQ(section->workloads().size(), 1u);
  EXPECT_EQ(section->workload(0)->id, workload);
  EXPECT_EQ(section->workload(0)->valid, 1);
  EXPECT_GT(section->workload(0)->score, 0);
  document->release();
}
#endif

class GPUWorkloadTest : public testing::Test {
 protected:
  GPUWorkloadTest() : previous_(set_compute_layer(&layer_)) {}
  ~GPUWorkloadTest() override { set_compute_layer(previous_); }

  // Options of an OpenCL run on device {3, 0, 0} with `iterations`; the
  // handles stay null when no OpenCL device is listed (has_device()).
  WorkloadOptions options(int iterations) {
    WorkloadOptions o;
    o.iterations = iterations;
    o.device = {kComputeAPIOpenCL, 0, 0};
    o.platform_handle = layer_.platform_handle(o.device);
    o.device_handle = layer_.device_handle(o.device);
    return o;
  }
  static bool has_device(const WorkloadOptions& o) { return o.device_handle != nullptr; }

  // The optimizer cache's workload name, as the workload driver sets it.
  // With the committed cache its tuned sizes apply; without, the name is
  // one nothing was stored under, so the kernels are tuned for real.
  static void use_workload_name(int workload, bool committed_cache) {
    thorium::OptimizerCache& cache = thorium::OptimizerCache::instance();
    if (committed_cache) {
      ASSERT_TRUE(cache.load(committed_optimizer_cache()));
      cache.set_workload(workload_name(workload));
    } else {
      cache.set_workload(workload_name(workload) + " tuned in test " +
                         testing::UnitTest::GetInstance()->current_test_info()->name());
    }
  }

  // GPUWorkload::run and the validity it recorded.
  static bool run_valid(GPUWorkload& workload) {
    workload.run();
    return workload.result().valid;
  }

 private:
  OpenCLComputeLayer layer_;
  ComputeLayer* previous_;
};

// Skips the test when the machine lists no OpenCL device.
#define VELTRIX_REQUIRE_OPENCL(options) \
  if (!has_device(options)) GTEST_SKIP() << "no OpenCL device (is the GPU shim first on LD_LIBRARY_PATH?)"

}  // namespace veltrix::test
