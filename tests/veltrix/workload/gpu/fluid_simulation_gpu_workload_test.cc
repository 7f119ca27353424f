// Workload 602 on PoCL at a reduced size (grid 148 x 112, dye 297 x 224 with
// a pitch of 320 pixels): the buffer roles and recorded dispatches, every
// kernel against the CPU reference under a strict rule, any local size,
// the output files and the factory; in the slow suite, a tuned run and the
// catalogue size through the worker.
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/fluid_simulation_gpu_workload.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/image/compare.h"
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
constexpr int kSimulationHeight = 112;
constexpr int kDyeHeight = 224;
constexpr float kAspect = 1.33f;
// Tight enough that one faulty kernel shows after a single step, which the
// workload's own 15 / 0.94 would let pass.
constexpr int kStrictTolerance = 2;
constexpr float kStrictFraction = 0.999f;

class FluidSimulationGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  std::unique_ptr<FluidSimulationGPUWorkload> make(const WorkloadOptions& o, size_t steps) {
    return std::make_unique<FluidSimulationGPUWorkload>(&o, kSimulationHeight, kDyeHeight, steps,
                                                        kAspect);
  }
};

// The share of samples within kStrictTolerance, with the largest difference
// and its place in a failure message.
testing::AssertionResult strictly_similar(const base::Image<unsigned char>& reference,
                                          const base::Image<unsigned char>& result) {
  if (reference.width() != result.width() || reference.height() != result.height())
    return testing::AssertionFailure() << "sizes differ";
  size_t within = 0, total = 0;
  int worst = 0, worst_x = 0, worst_y = 0;
  for (int y = 0; y < reference.height(); ++y) {
    for (int x = 0; x < reference.width() * 4; ++x) {
      const int a = reference.data()[static_cast<size_t>(y) * reference.stride() + x];
      const int b = result.data()[static_cast<size_t>(y) * result.stride() + x];
      const int difference = a > b ? a - b : b - a;
      within += difference <= kStrictTolerance;
      ++total;
      if (difference > worst) {
        worst = difference;
        worst_x = x / 4;
        worst_y = y;
      }
    }
  }
  const double share = static_cast<double>(within) / static_cast<double>(total);
  if (base::compare(reference, result, kStrictTolerance, kStrictFraction))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << share * 100.0 << " % within " << kStrictTolerance
                                     << "; worst " << worst << " at (" << worst_x << ", "
                                     << worst_y << ")";
}

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST_F(FluidSimulationGPUWorkloadTest, DerivesItsSizesAndBindsOneOrTwoStepCopies) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(602, true);
  struct Case {
    size_t steps;
    size_t copies;
    bool in_b;
  } const cases[] = {{1, 1, true}, {2, 2, false}, {3, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " steps");
    auto workload = make(o, c.steps);
    EXPECT_EQ(workload->id(), 602);
    EXPECT_EQ(workload->unit(), 12);
    EXPECT_EQ(workload->work(), c.steps);
    EXPECT_EQ(workload->simulation_width(), 148);  // (int)(1.33 * 112) = (int)148.96
    EXPECT_EQ(workload->dye_width(), 297);
    EXPECT_EQ(workload->dye_pitch(), 320);  // 1188 bytes rounded up to 1280
    ASSERT_EQ(workload->step_copies().size(), c.copies);

    // The one downloaded image holds the dye after the last step.
    thorium::ImageBuffer<unsigned char>* result = workload->result_dye();
    EXPECT_EQ(result->access(), thorium::kOutput);
    EXPECT_EQ(result->width(), 297);
    EXPECT_EQ(result->height(), 224);

    thorium::KernelManager* kernels = workload->kernel_manager();
    EXPECT_EQ(kernels->kernel_names("FS.initialization"),
              (std::vector<std::string>{"initialize_dye", "initialize_velocities"}));
    std::vector<std::string> step{"curl", "vorticity", "pressure_solver_prep"};
    step.insert(step.end(), 20, "pressure_solver");
    step.insert(step.end(), {"gradient_subtraction", "velocity_advection", "dye_advection"});
    std::vector<std::string> expected;
    for (size_t copy = 0; copy < c.copies; ++copy) expected.insert(expected.end(), step.begin(), step.end());
    EXPECT_EQ(kernels->kernel_names("FS.update"), expected);
    EXPECT_EQ(workload->initialize_dye_kernel()->global_size(), (thorium::Size3{297, 224, 1}));
    EXPECT_EQ(workload->step_copies()[0].curl->global_size(), (thorium::Size3{148, 112, 1}));
    EXPECT_EQ(workload->step_copies()[0].dye_advection->global_size(),
              (thorium::Size3{297, 224, 1}));

    // Recorded by optimize: 26 dispatches per step through the cycle.
    ASSERT_TRUE(workload->optimize());
    EXPECT_EQ(kernels->strategy("FS.update"),
              (std::pair<int32_t, size_t>{thorium::kRepeated, 26 * c.steps}));
    EXPECT_EQ(kernels->strategy("FS.initialization"),
              (std::pair<int32_t, size_t>{thorium::kSerial, 2}));
  }
}

TEST_F(FluidSimulationGPUWorkloadTest, ZeroStepsFailBeforeAnyBuffer) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  try {
    make(o, 0);
    FAIL() << "constructed";
  } catch (const CheckException& e) {
    EXPECT_STREQ(e.what(), "num_iterations > 0 check failed");
  }
}

// One to three steps replayed from the recorded queues follow the CPU
// reference closely; the second iteration repeats the first exactly, since
// each starts from the splats and zero pressure.
TEST_F(FluidSimulationGPUWorkloadTest, ReplayedStepsFollowTheReference) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(602, true);
  for (size_t steps : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << steps << " steps");
    auto workload = make(o, steps);
    ASSERT_TRUE(workload->optimize());
    const base::Image<unsigned char> reference = workload->reference();
    base::Image<unsigned char> first;
    for (int iteration = 0; iteration < 2; ++iteration) {
      workload->reset();
      workload->upload();
      workload->worker();
      workload->download();
      const base::Image<unsigned char>& result = workload->result_dye()->host();
      EXPECT_TRUE(strictly_similar(reference, result));
      if (iteration == 0)
        first = result;
      else
        EXPECT_TRUE(base::compare(first, result));
    }
    EXPECT_TRUE(workload->validate());
  }
}

// A cached local size is applied as it is: the kernels must ignore the
// work-items that rounding the global size adds, whatever the size.
TEST_F(FluidSimulationGPUWorkloadTest, EveryLocalSizeStepsLikeTheReference) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(602, true);
  auto workload = make(o, 1);
  const base::Image<unsigned char> reference = workload->reference();
  const FluidSimulationGPUWorkload::StepKernels& step = workload->step_copies()[0];
  std::vector<thorium::Kernel*> order{workload->initialize_dye_kernel(),
                                      workload->initialize_velocities_kernel(), step.curl,
                                      step.vorticity, step.pressure_solver_prep};
  order.insert(order.end(), step.pressure_solver.begin(), step.pressure_solver.end());
  order.insert(order.end(),
               {step.gradient_subtraction, step.velocity_advection, step.dye_advection});
  for (const thorium::LocalSize& size : std::vector<thorium::LocalSize>{
           {1, 1, 1}, {7, 3, 1}, {64, 1, 1}, {16, 16, 1}, {1, 64, 1}, {512, 2, 1}}) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    workload->reset();
    workload->upload();
    for (thorium::Kernel* kernel : order) {
      kernel->set_local_size(size);
      kernel->dispatch(false);
    }
    workload->download();
    EXPECT_TRUE(strictly_similar(reference, workload->result_dye()->host()));
  }
}

// In a scratch directory of this process: nothing is written without the
// flag; with it both images are, even when the comparison fails.
TEST_F(FluidSimulationGPUWorkloadTest, WritesBothImagesOnlyWhenAsked) {
  WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(602, true);
  char scratch[] = "/tmp/fluid-outputs-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(scratch), 0);
  const std::string reference = "fluid-simulation-reference.png";
  const std::string result = "fluid-simulation-OpenCL.png";
  {
    auto workload = make(o, 1);
    ASSERT_TRUE(workload->optimize());
    workload->upload();
    workload->worker();
    workload->download();
    EXPECT_TRUE(workload->validate());
    EXPECT_FALSE(file_exists(reference));
    EXPECT_FALSE(file_exists(result));

    o.save_validation = true;
    // A result that cannot match: the comparison fails, the files remain.
    base::Image<unsigned char>& dye = workload->result_dye()->host();
    for (int y = 0; y < dye.height(); ++y)
      for (int x = 0; x < dye.width() * 4; ++x) dye.data()[y * dye.stride() + x] ^= 0x80;
    EXPECT_FALSE(workload->validate());
    EXPECT_TRUE(file_exists(reference));
    EXPECT_TRUE(file_exists(result));
  }
  unlink(reference.c_str());
  unlink(result.c_str());
  ASSERT_EQ(chdir(previous), 0);
  rmdir(scratch);
}

TEST_F(FluidSimulationGPUWorkloadTest, TheFactoryBuildsTheCatalogueSize) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(602, true);
  std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 602)(kGPUSection, &o));
  auto* fluid = dynamic_cast<FluidSimulationGPUWorkload*>(workload.get());
  ASSERT_NE(fluid, nullptr);
  EXPECT_EQ(fluid->work(), 100u);
  EXPECT_EQ(fluid->simulation_width(), 1191);
  EXPECT_EQ(fluid->dye_width(), 2383);
  EXPECT_EQ(fluid->dye_pitch(), 2432);
  EXPECT_EQ(fluid->result_dye()->height(), 1792);
  // An even step count ends in dye A, which is downloaded.
  EXPECT_EQ(fluid->result_dye()->access(), thorium::kOutput);
}

// Whole runs through GPUWorkload::run.
using FluidSimulationGPUWorkloadSlowTest = FluidSimulationGPUWorkloadTest;

// Tuned for real at the reduced size: each kernel name gets one size,
// which every kernel of that name takes.
TEST_F(FluidSimulationGPUWorkloadSlowTest, TunedRunValidates) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(602, false);
  auto workload = make(o, 10);
  EXPECT_TRUE(run_valid(*workload));
  const auto& copies = workload->step_copies();
  ASSERT_EQ(copies.size(), 2u);
  for (thorium::Kernel* solver : copies[1].pressure_solver)
    EXPECT_EQ(solver->local_size(), copies[0].pressure_solver[0]->local_size());
  EXPECT_EQ(copies[1].dye_advection->local_size(), copies[0].dye_advection->local_size());
  EXPECT_EQ(workload->result().runtimes.size(), 1u);  // the first is the warm-up
  EXPECT_GT(workload->result().throughput, 0.0);
}

// The catalogue size, once, through the worker program.
TEST_F(FluidSimulationGPUWorkloadSlowTest, WorkerRunsTheCatalogueSizeValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(602);
}

}  // namespace
}  // namespace veltrix
