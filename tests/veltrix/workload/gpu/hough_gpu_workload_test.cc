// Workload 401 on PoCL. Most tests run the generator's 192 x 144 test
// photographs (horizons of known tilt, one level, one without any line),
// placed by a scratch archive over the workload's photograph; the
// construction test and the slow suite use the catalogue photograph.
#include "veltrix/workload/gpu/hough_gpu_workload.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/rotate.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/kernel_manager.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/canny.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

// Passed to workload_factory twice, once to look the factory up and once as an argument of the
// factory it returns.
constexpr int kGPUSection = 10;
// Path inside the archive. place() copies each fixture to this same relative path, so that the
// workload loads it without knowing that it is a substitute.
constexpr char kPhotograph[] = "workload/gpu/horizon/horizon-office-0.5x.jpeg";

class HoughGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  // The body runs before dir_ is destroyed, so the fixture archive and the path override are
  // dropped while the scratch directory still exists, and the next test starts from the two
  // standard archives.
  ~HoughGPUWorkloadTest() override { reset_archives(); }

  // The overrides must go before the loads: place() points kDirExe at the scratch directory, where
  // the two standard archives do not exist.
  static void reset_archives() {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // Loads a scratch archive whose photograph is the test photograph `name`
  // ("tilt-6", "no-line", ...).
  void place(const std::string& name) {
    // A new number for each call (fixture1, fixture2, ...) keeps a test that places several
    // photographs from copying onto an existing file, which fs::copy_file refuses with an
    // exception.
    const std::string archive = "fixture" + std::to_string(++placed_);
    const fs::path tree = dir_.path() / archive;
    const fs::path target = tree / kPhotograph;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(HORIZON_FIXTURE_DIR) / (name + ".jpeg"), target);
    // The archive is written beside the tree, not inside it, so the packer does not meet its own
    // output.
    kvrx::pack_tree(tree, dir_.path() / (archive + ".kvrx"));
    // Must precede load_archive, which gets a bare file name and looks for it in the overridden
    // directory.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive(archive + ".kvrx");
  }

  // Starts from the standard archives each time, so only the latest fixture covers the photograph.
  // The options go on by pointer, and the tests declare them before the workload so that they
  // outlive it.
  std::unique_ptr<HoughGPUWorkload> make(const WorkloadOptions* o, const std::string& name) {
    reset_archives();
    place(name);
    return std::make_unique<HoughGPUWorkload>(o);
  }

  // One timed iteration's steps.
  static void iterate(HoughGPUWorkload& workload) {
    // Callers run optimize() first, since worker() replays the queues recorded there.
    workload.reset();
    workload.upload();
    workload.worker();
    workload.download();
  }

  // The CPU detector's horizon angle of the workload's photograph.
  static int cpu_angle(HoughGPUWorkload& workload) {
    std::vector<Line> lines;
    // Takes the threshold from the workload, so that both detectors demand the same number of
    // votes.
    hough(&workload.input()->host(), lines, workload.line_threshold(), 10);
    return horizon_angle(lines, 10);
  }

  // The lines the device wrote in the last iteration, strongest first.
  static std::vector<Line> device_lines(HoughGPUWorkload& workload) {
    workload.line_count()->read();
    workload.lines()->read();
    const std::vector<Line>& all = workload.lines()->host();
    // The device's count is clamped at both ends. A negative one would become a huge size_t, and
    // one above the buffer's capacity would carry the copy past the end of the host vector.
    const size_t n = static_cast<size_t>(std::max(workload.line_count()->host()[0], 0));
    std::vector<Line> lines(all.begin(), all.begin() + std::min(n, all.size()));
    // Work-items may write their lines in any order, so lists from two runs can be compared only
    // after sorting.
    std::sort(lines.begin(), lines.end(), line_ranks_before);
    return lines;
  }

  base::testing_support::ScratchDir dir_;
  int placed_ = 0;
};

// Builds the workload without make(), so the photograph comes from the standard archives. Nothing
// is dispatched: the angle, the crop and the line count are still their starting values.
TEST_F(HoughGPUWorkloadTest, ConstructionOnTheCataloguePhotograph) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, true);
  HoughGPUWorkload workload(&o);
  EXPECT_EQ(workload.id(), 401);
  EXPECT_EQ(workload.unit(), 9);
  EXPECT_EQ(workload.width(), 1008);
  EXPECT_EQ(workload.height(), 756);
  EXPECT_EQ(workload.work(), uint64_t{1008} * 756);
  EXPECT_EQ(workload.angle_count(), 21u);
  // sqrt(2 * 1008 * 756) = 1234.54...
  EXPECT_EQ(workload.rho_count(), 2u * (1235u + 1u));
  EXPECT_EQ(workload.line_threshold(), 50);
  // One score for each pair of rho and angle: 2472 * 21 = 51912. The global size of hough_lines
  // below covers the same cells, one work-item each.
  EXPECT_EQ(workload.score_count(), size_t{2472} * 21);
  EXPECT_EQ(workload.rotation_angle(), 10.0f);
  const auto [crop_width, crop_height] = base::rotated_crop_size(1008, 756, 10.0f);
  EXPECT_EQ(workload.crop_width(), crop_width);
  EXPECT_EQ(workload.crop_height(), crop_height);
  EXPECT_EQ(workload.pre_queue_name(), "HoughGPUWorkload.preCPU");
  EXPECT_EQ(workload.post_queue_name(), "HoughGPUWorkload.postCPU");
  EXPECT_EQ(workload.kernel_manager()->kernel_names(workload.pre_queue_name()),
            (std::vector<std::string>{"grayscale", "blur_gray", "gradient",
                                      "canny_nonmax_suppression", "hysteresis", "hysteresis",
                                      "hysteresis", "edge_map", "hough_scores", "hough_lines"}));
  EXPECT_EQ(workload.kernel_manager()->kernel_names(workload.post_queue_name()),
            std::vector<std::string>{"image_rotate"});
  EXPECT_EQ(workload.hough_lines_kernel()->global_size(), (thorium::Size3{2472, 21, 1}));
  // Four bytes for each pixel of the whole photograph, not of the crop, whose size changes with
  // the angle found.
  EXPECT_EQ(workload.output()->size(), size_t{1008} * 756 * 4);
  EXPECT_EQ(workload.line_count()->host(), std::vector<int>{0});
  // The generator tilted the horizon by 4 degrees.
  EXPECT_EQ(cpu_angle(workload), 4);
}

// Each test photograph: the GPU edges equal the CPU's, the GPU's strongest
// line gives the CPU angle, which is the generator's tilt, and the run
// validates.
TEST_F(HoughGPUWorkloadTest, LevelsEachTiltLikeTheCPU) {
  for (int tilt : {-7, -3, 2, 6}) {
    SCOPED_TRACE("tilt " + std::to_string(tilt));
    const WorkloadOptions o = options(1);
    VELTRIX_REQUIRE_OPENCL(o);
    use_workload_name(401, true);
    // A negative tilt gives a double hyphen, as in "tilt--7".
    std::unique_ptr<HoughGPUWorkload> workload = make(&o, "tilt-" + std::to_string(tilt));
    ASSERT_TRUE(workload->optimize());
    iterate(*workload);

    const base::Image<unsigned char> cpu = canny(&workload->input()->host());
    workload->edge_image()->read();
    const base::Image<unsigned char>& gpu = workload->edge_image()->host();
    // The kernels address the grey images with rows of the width rounded
    // up to 4 pixels, inside the buffer's longer rows.
    const int pitch = (cpu.width() + 3) / 4 * 4;
    size_t equal = 0;
    for (int y = 0; y < cpu.height(); ++y)
      for (int x = 0; x < cpu.width(); ++x)
        equal += cpu.data()[y * cpu.stride() + x] == gpu.data()[y * pitch + x];
    // Of 192 * 144 = 27648 pixels, at least 27621 must agree, so up to 27 may differ.
    EXPECT_GE(static_cast<double>(equal), 0.999 * cpu.width() * cpu.height());

    const int angle = cpu_angle(*workload);
    // The detected angle may be a degree off the generator's tilt, but the GPU must give exactly
    // the CPU's angle. Whole degrees convert to float without loss, so the comparison below can be
    // exact.
    EXPECT_NEAR(angle, tilt, 1);
    EXPECT_EQ(workload->rotation_angle(), static_cast<float>(angle));
    const auto [crop_width, crop_height] = base::rotated_crop_size(192, 144, static_cast<float>(angle));
    EXPECT_EQ(workload->crop_width(), crop_width);
    EXPECT_EQ(workload->crop_height(), crop_height);
    EXPECT_TRUE(workload->validate());
    workload.reset();
  }
}

TEST_F(HoughGPUWorkloadTest, AWholeRunValidates) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, true);
  std::unique_ptr<HoughGPUWorkload> workload = make(&o, "tilt-6");
  // No optimize() call here: run() goes through the whole sequence itself, with the cached sizes.
  EXPECT_TRUE(run_valid(*workload));
  EXPECT_EQ(workload->rotation_angle(), 6.0f);
}

// No line: 10 degrees at first, and the previous angle after a line.
TEST_F(HoughGPUWorkloadTest, AnIterationWithoutLinesKeepsTheAngle) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, true);
  {
    // The inner scope destroys this workload before the next make() replaces the archives.
    std::unique_ptr<HoughGPUWorkload> workload = make(&o, "no-line");
    ASSERT_TRUE(workload->optimize());
    iterate(*workload);
    workload->line_count()->read();
    EXPECT_EQ(workload->line_count()->host()[0], 0);
    EXPECT_EQ(workload->rotation_angle(), 10.0f);
    const auto [crop_width, crop_height] = base::rotated_crop_size(192, 144, 10.0f);
    EXPECT_EQ(workload->crop_width(), crop_width);
    EXPECT_EQ(workload->crop_height(), crop_height);
  }
  std::unique_ptr<HoughGPUWorkload> workload = make(&o, "tilt-2");
  ASSERT_TRUE(workload->optimize());
  iterate(*workload);
  EXPECT_EQ(workload->rotation_angle(), 2.0f);
  // A threshold no cell can pass: the next iteration finds nothing.
  const int32_t unreachable = INT_MAX;
  // Argument 4 is the vote threshold. It is changed after optimize() has recorded the queue, so
  // the replay has to pick up the new value.
  workload->hough_lines_kernel()->set_arg(&unreachable, sizeof(unreachable), 4);
  iterate(*workload);
  workload->line_count()->read();
  EXPECT_EQ(workload->line_count()->host()[0], 0);
  EXPECT_EQ(workload->rotation_angle(), 2.0f);
  // Still valid although the last iteration found no line, because the kept 2 degrees match the
  // photograph's tilt.
  EXPECT_TRUE(workload->validate());
}

// Needs no device, since strongest_line works on host memory alone. More votes win first; angle
// and then rho decide between equals.
TEST_F(HoughGPUWorkloadTest, StrongestLineBreaksTiesByAngleThenRho) {
  struct Case {
    std::vector<Line> lines;
    // May be zero or negative, as in the second case, where -3 gives no line although the array
    // holds one.
    int count;
    int expected;  // index, or -1 for none
  };
  const Case cases[] = {
      {{}, 0, -1},
      {{{86, 10.0f, 40}}, -3, -1},
      {{{86, 10.0f, 40}, {84, 3.0f, 41}}, 2, 1},
      {{{86, 10.0f, 41}, {84, 3.0f, 41}}, 2, 1},              // smaller angle
      {{{84, 10.0f, 41}, {84, -3.0f, 41}}, 2, 1},             // then smaller rho
      {{{84, -3.0f, 41}, {84, 10.0f, 41}}, 2, 0},             // whatever the order
      {{{90, 0.0f, 10}, {80, 0.0f, 99}}, 1, 0},               // only the first `count`
  };
  for (const Case& c : cases) {
    // The result points into the caller's array, so the test compares addresses and can tell which
    // of two similar lines was chosen.
    const Line* best = strongest_line(c.lines.data(), c.count);
    if (c.expected < 0)
      EXPECT_EQ(best, nullptr);
    else
      EXPECT_EQ(best, &c.lines[c.expected]);
  }
}

TEST_F(HoughGPUWorkloadTest, CheckAcceptsPowerOfTwoGroupsThatFitLocalMemory) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, true);
  std::unique_ptr<HoughGPUWorkload> workload = make(&o, "tilt-2");
  // The smallest power-of-two group whose 8 bytes per item overflow.
  size_t too_big = 1;
  while (8 * too_big <= workload->local_memory_size()) too_big *= 2;
  // With 32768 bytes of local memory, for example, the loop stops at 8192 items (65536 bytes), and
  // half of that, 4096 items, fills the memory exactly and must be accepted.
  struct Case {
    thorium::LocalSize size;
    bool accepted;
  };
  // The product of the dimensions decides: 8 x 3 = 24 is refused although 8 alone would pass, and
  // 16 x 4 = 64 is accepted. A zero dimension is refused as well.
  const Case cases[] = {
      {{0, 1, 1}, false},  {{12, 1, 1}, false}, {{8, 3, 1}, false}, {{1, 1, 1}, true},
      {{16, 4, 1}, true},  {{too_big, 1, 1}, false}, {{too_big / 2, 1, 1}, true},
  };
  thorium::Kernel* kernel = workload->hough_lines_kernel();
  for (const Case& c : cases) {
    // A marker written straight to the device buffer. An accepted check must leave the count at 0,
    // while a refused one must leave the 7, which shows that it returned without touching the
    // buffer.
    const int32_t stale = 7;
    workload->line_count()->device_buffer()->write(&stale, sizeof(stale));
    EXPECT_EQ(workload->check_hough_lines(kernel, c.size), c.accepted)
        << c.size[0] << "x" << c.size[1];
    workload->line_count()->read();
    EXPECT_EQ(workload->line_count()->host()[0], c.accepted ? 0 : 7) << c.size[0];
  }
}

// A cached size skips the check, so hough_lines must give the same lines
// for a group that is not a power of two.
TEST_F(HoughGPUWorkloadTest, AnyGroupShapeFindsTheSameLines) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, true);
  std::unique_ptr<HoughGPUWorkload> workload = make(&o, "tilt-6");
  ASSERT_TRUE(workload->optimize());
  thorium::Kernel* kernel = workload->hough_lines_kernel();
  std::vector<std::vector<Line>> found;
  for (const thorium::LocalSize& size :
       {thorium::LocalSize{16, 4, 1}, thorium::LocalSize{24, 3, 1}, thorium::LocalSize{7, 1, 1}}) {
    // The size is set and applied before the first queue is enqueued again, so that the next
    // replay runs with this shape instead of the one optimize() recorded.
    kernel->set_local_size(size);
    workload->apply_hough_lines(kernel, size);
    std::vector<std::string> queues = {workload->pre_queue_name()};
    workload->kernel_manager()->enqueue(queues);
    iterate(*workload);
    found.push_back(device_lines(*workload));
  }
  // Empty lists would all compare equal and prove nothing, and the comparison with the CPU below
  // reads found[0][0].
  ASSERT_FALSE(found[0].empty());
  for (size_t i = 1; i < found.size(); ++i) {
    ASSERT_EQ(found[i].size(), found[0].size());
    for (size_t k = 0; k < found[0].size(); ++k) {
      EXPECT_EQ(found[i][k].angle, found[0][k].angle);
      EXPECT_EQ(found[i][k].rho, found[0][k].rho);
      EXPECT_EQ(found[i][k].votes, found[0][k].votes);
    }
  }
  // The device's strongest line is the CPU detector's first.
  std::vector<Line> cpu;
  // The CPU's list is used in the order hough returns it, so this also checks that its first line
  // is the strongest.
  hough(&workload->input()->host(), cpu, workload->line_threshold(), 10);
  ASSERT_FALSE(cpu.empty());
  EXPECT_EQ(found[0][0].angle, cpu[0].angle);
  EXPECT_EQ(found[0][0].rho, cpu[0].rho);
  EXPECT_EQ(found[0][0].votes, cpu[0].votes);
}

// Files come before the comparison, also when it fails; a level horizon
// (reference angle 0) fails without any.
TEST_F(HoughGPUWorkloadTest, ValidationWritesFilesUnlessTheReferenceAngleIsZero) {
  struct Case {
    const char* photograph;
    bool valid;
    bool files;
  };
  const Case cases[] = {
      {"tilt-2", true, true},
      {"no-line", false, true},  // the CPU's 90 degrees against the GPU's 10
      {"tilt-0", false, false},
  };
  const fs::path previous = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photograph);
    // The images go to the current directory, so a fresh one for each case keeps the files of an
    // earlier case from satisfying the checks.
    base::testing_support::ScratchDir cwd;
    fs::current_path(cwd.path());
    WorkloadOptions o = options(1);
    o.save_validation = true;
    // Written out instead of VELTRIX_REQUIRE_OPENCL because the skip returns at once, and the
    // working directory has to be restored before that.
    if (!has_device(o)) {
      fs::current_path(previous);
      GTEST_SKIP() << "no OpenCL device";
    }
    use_workload_name(401, true);
    std::unique_ptr<HoughGPUWorkload> workload = make(&o, c.photograph);
    ASSERT_TRUE(workload->optimize());
    iterate(*workload);
    EXPECT_EQ(workload->validate(), c.valid);
    EXPECT_EQ(fs::exists(cwd.path() / "hough-OpenCL.png"), c.files);
    EXPECT_EQ(fs::exists(cwd.path() / "hough-reference.png"), c.files);
    workload.reset();
    // Leaves the scratch directory before cwd is destroyed at the end of the round.
    fs::current_path(previous);
  }
}

TEST_F(HoughGPUWorkloadTest, TheFactoryBuildsTheWorkload) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, true);
  // The factory's raw pointer passes into the unique_ptr, and the cast below confirms the concrete
  // type behind the Workload interface.
  std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 401)(kGPUSection, &o));
  EXPECT_NE(dynamic_cast<HoughGPUWorkload*>(workload.get()), nullptr);
}

// Real tuning, and the catalogue photograph through the worker.
using HoughGPUWorkloadSlowTest = HoughGPUWorkloadTest;

TEST_F(HoughGPUWorkloadSlowTest, TunedRunValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(401, false);
  std::unique_ptr<HoughGPUWorkload> workload = make(&o, "tilt--3");
  EXPECT_TRUE(run_valid(*workload));
  // The tuner may keep only sizes that check_hough_lines accepts, hence a power of two. The bit
  // test gives 64 & 63 = 0, but 72 & 71 = 64.
  const thorium::Size3 lines_size = workload->hough_lines_kernel()->local_size();
  const size_t group = lines_size[0] * lines_size[1];
  EXPECT_EQ(group & (group - 1), 0u);
  // The hysteresis passes share one kernel name, and tuning picks one size for each name.
  for (thorium::Kernel* pass : workload->hysteresis_kernels())
    EXPECT_EQ(pass->local_size(), workload->hysteresis_kernels()[0]->local_size());
}

// The options serve only to skip without a device. The worker is a separate process, so no fixture
// archive or override of this one reaches it.
TEST_F(HoughGPUWorkloadSlowTest, WorkerLevelsTheCataloguePhotographValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(401);
}

}  // namespace
}  // namespace veltrix
