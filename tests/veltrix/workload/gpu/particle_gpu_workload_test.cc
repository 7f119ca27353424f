// Workload 601 on PoCL: construction, the optimizer callbacks, a cached
// local size shared by both kernels, the catalogue's factory and, in the
// slow suite, whole runs that validate against the CPU reference.
#include "veltrix/workload/gpu/particle_gpu_workload.h"

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gpu_workload_fixture.h"
#include "thorium/kernel_manager.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

constexpr int kGPUSection = 10;

using ParticleGPUWorkloadTest = test::GPUWorkloadTest;

TEST_F(ParticleGPUWorkloadTest, ConstructionLeavesTheGeometryToTheOptimizer) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(601, true);
  ParticleGPUWorkload workload(&o);
  EXPECT_EQ(workload.id(), 601);
  EXPECT_EQ(workload.unit(), 12);
  EXPECT_EQ(workload.work(), 1000u);
  EXPECT_EQ(workload.threads(), 1);
  EXPECT_EQ(workload.kernel_a()->name(), "particle");
  EXPECT_EQ(workload.kernel_b()->name(), "particle");
  EXPECT_EQ(workload.kernel_a()->local_size(), (thorium::Size3{1, 1, 1}));
  // An even step count ends in positions A, which holds the lattice.
  EXPECT_EQ(workload.result_positions()->access(), thorium::kInputOutput);
  EXPECT_EQ(workload.result_positions()->host(), ParticleData().positions);
}

TEST_F(ParticleGPUWorkloadTest, CheckLocalSizeAcceptsPowersOfTwoThatFitLocalMemory) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(601, true);
  ParticleGPUWorkload workload(&o);
  thorium::Kernel* kernel = workload.kernel_a();
  // PoCL's local memory is 1 MiB: 2^17 items need exactly that, 2^18 twice.
  struct Case {
    size_t lx;
    bool accepted;
  } const cases[] = {{0, false},       {12, false},     {3, false},   {size_t{1} << 32, false},
                     {size_t{1} << 18, false}, {1, true}, {64, true}, {size_t{1} << 17, true}};
  for (const Case& c : cases) {
    kernel->set_global_size({7, 1, 1});
    EXPECT_EQ(workload.check_local_size(kernel, {c.lx, 4, 4}), c.accepted) << c.lx;
    const size_t expected = c.accepted ? 4096 * c.lx : 7;
    EXPECT_EQ(kernel->global_size(), (thorium::Size3{expected, 1, 1})) << c.lx;
  }
}

// A cached size is applied without the check: the kernel must still be
// right for it, and both kernels of the name take it.
TEST_F(ParticleGPUWorkloadTest, ACachedSizeFixesBothKernels) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(601, true);
  thorium::LocalSize cached{};
  ASSERT_TRUE(thorium::OptimizerCache::instance().lookup(thorium::OpenCL, "particle", &cached));
  ParticleGPUWorkload workload(&o);
  ASSERT_TRUE(workload.optimize());
  for (thorium::Kernel* kernel : {workload.kernel_a(), workload.kernel_b()}) {
    EXPECT_EQ(kernel->local_size(), cached);
    EXPECT_EQ(kernel->global_size(), (thorium::Size3{4096 * cached[0], 1, 1}));
  }
}

// Two dispatches (A then B) at local sizes the tuning would refuse but a
// cache file may hold: non-powers of two, and y beyond 1. The result lands
// in positions A and follows the CPU reference closely.
TEST_F(ParticleGPUWorkloadTest, EveryLocalSizeStepsLikeTheReference) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(601, true);
  ParticleData reference;
  ParticleSimulation simulation(&reference);
  simulation.step(reference.dt);
  simulation.step(reference.dt);

  ParticleGPUWorkload workload(&o);
  for (const thorium::LocalSize& size : std::vector<thorium::LocalSize>{
           {1, 1, 1}, {3, 1, 1}, {24, 1, 1}, {32, 1, 1}, {100, 1, 1}, {8, 2, 2}, {4096, 1, 1}}) {
    workload.reset();
    workload.upload();
    for (thorium::Kernel* kernel : {workload.kernel_a(), workload.kernel_b()}) {
      kernel->set_local_size(size);
      workload.apply_local_size(kernel, size);
      kernel->dispatch(false);
    }
    workload.download();
    const std::vector<float>& gpu = workload.result_positions()->host();
    ASSERT_EQ(gpu.size(), reference.positions.size());
    float worst = 0.0f;
    for (size_t i = 0; i < gpu.size(); ++i)
      worst = std::max(worst, std::fabs(gpu[i] - reference.positions[i]) /
                                  std::fabs(reference.positions[i]));
    EXPECT_LT(worst, 1e-5f) << size[0] << "x" << size[1] << "x" << size[2];
  }
}

TEST_F(ParticleGPUWorkloadTest, TheFactoryBuildsTheWorkload) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(601, true);
  std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 601)(kGPUSection, &o));
  EXPECT_NE(dynamic_cast<ParticleGPUWorkload*>(workload.get()), nullptr);
}

// Whole runs: each iteration is 1000 steps on PoCL, and validation runs the
// single-threaded CPU reference.
using ParticleGPUWorkloadSlowTest = test::GPUWorkloadTest;

TEST_F(ParticleGPUWorkloadSlowTest, TunedTwoIterationRunValidates) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(601, false);
  ParticleGPUWorkload workload(&o);
  EXPECT_TRUE(run_valid(workload));
  const thorium::Size3 chosen = workload.kernel_a()->local_size();
  EXPECT_EQ(workload.kernel_b()->local_size(), chosen);
  EXPECT_EQ(workload.kernel_a()->global_size(), (thorium::Size3{4096 * chosen[0], 1, 1}));
  EXPECT_EQ(workload.result().runtimes.size(), 1u);  // the first is the warm-up
  EXPECT_GT(workload.result().throughput, 0.0);
}

TEST_F(ParticleGPUWorkloadSlowTest, WorkerRunsTheWorkloadValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(601);
}

}  // namespace
}  // namespace veltrix
