// Workload 409 on PoCL. Most tests grade the generator's two 97 x 61 test
// frames (a colour ramp and noise that reaches every table cell), placed by
// a scratch archive, through the catalogue table and the generator's
// identity and narrow-domain tables; the slow suite runs the catalogue's
// 40 frames.
#include "veltrix/workload/gpu/video_filter_gpu_workload.h"

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/compare.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/kernel_manager.h"
#include "veltrix/check_exception.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/gpu/video-filter/color_look_up.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

constexpr int kGPUSection = 10;
// The trailing slash matters: file names are appended directly, and the same string is both the
// folder in the scratch tree and the prefix of the asset names.
constexpr char kFixtureFolder[] = "workload/gpu/video-filter-test/";
const std::string kFrameA = std::string(kFixtureFolder) + "frame-a.jpeg";
const std::string kFrameB = std::string(kFixtureFolder) + "frame-b.jpeg";
const std::string kIdentityTable = std::string(kFixtureFolder) + "lut-identity.json";
const std::string kNarrowTable = std::string(kFixtureFolder) + "lut-narrow.json";

// The share of samples (alpha included) that differ by at most one level.
double within_one(const base::Image<unsigned char>& a, const base::Image<unsigned char>& b) {
  // Each image is stepped by its own stride and just width * 4 bytes of a row are read, so row
  // padding never counts and the two strides may differ. The images must share one size, and that
  // size must not be zero, since the result is a quotient by the sample count.
  size_t close = 0;
  const size_t row = static_cast<size_t>(a.width()) * 4;
  for (int y = 0; y < a.height(); ++y)
    for (size_t k = 0; k < row; ++k)
      close += std::abs(int{a.data()[y * a.stride() + k]} - int{b.data()[y * b.stride() + k]}) <= 1;
  return static_cast<double>(close) / static_cast<double>(row * a.height());
}

// Puts the small fixture files beside the catalogue's assets in the one asset manager, so a test
// can mix them, for example a fixture frame with the catalogue table. The manager and the path
// overrides are shared by the whole process, so what the constructor changes the destructor has to
// put back.
class VideoFilterGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  VideoFilterGPUWorkloadTest() {
    const fs::path tree = dir_.path() / "fixture";
    // The tree repeats kFixtureFolder below its root, so that the packed entries carry the names
    // the constants above ask for.
    fs::create_directories(tree / kFixtureFolder);
    for (const char* name : {"frame-a.jpeg", "frame-b.jpeg", "lut-identity.json", "lut-narrow.json"})
      fs::copy_file(fs::path(VIDEO_FILTER_FIXTURE_DIR) / name, tree / kFixtureFolder / name);
    kvrx::pack_tree(tree, dir_.path() / "fixture.kvrx");
    // The archive is loaded by its bare file name, so the executable directory has to point at the
    // scratch directory before load_archive runs.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive("fixture.kvrx");
  }
  ~VideoFilterGPUWorkloadTest() override {
    // The order matters: the override is dropped before the two standard archives are loaded
    // again, or their bare names would be sought in the scratch directory. dir_ is destroyed after
    // this body, so the fixture archive is out of the manager before its file goes away.
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // One timed iteration's steps.
  static void iterate(VideoFilterGPUWorkload& workload) {
    // The tests call optimize() before this. The download comes last because the comparisons read
    // the outputs' host copies.
    workload.reset();
    workload.upload();
    workload.worker();
    workload.download();
  }

  // The reference of frame i, as validation computes it.
  static base::Image<unsigned char> reference(const VideoFilterGPUWorkload& workload, size_t i) {
    // Takes the frame, table and range from the workload's own host copies, so both sides of a
    // comparison start from the same decoded data.
    return color_look_up(workload.input(i)->host(), workload.lut()->host(),
                         workload.lut_range()->host(), workload.lut_resolution(),
                         workload.interpolation());
  }

  base::testing_support::ScratchDir dir_;
};

TEST_F(VideoFilterGPUWorkloadTest, TheFactoryBuildsTheCatalogueWorkload) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(409, true);
  std::unique_ptr<Workload> created(workload_factory(kGPUSection, 409)(kGPUSection, &o));
  // The factory returns the base type. The cast checks which class was built, and the ASSERT stops
  // the test before a null pointer is used; created keeps the ownership.
  auto* workload = dynamic_cast<VideoFilterGPUWorkload*>(created.get());
  ASSERT_NE(workload, nullptr);
  EXPECT_EQ(workload->id(), 409);
  EXPECT_EQ(workload->unit(), 9);
  EXPECT_EQ(workload->num_frames(), 40u);
  EXPECT_EQ(workload->width(), 1280);
  EXPECT_EQ(workload->height(), 720);
  EXPECT_EQ(workload->work(), uint64_t{40} * 1280 * 720);
  // The pitch counts pixels, not bytes: a row of 1280 RGBA pixels takes 5120 bytes.
  EXPECT_EQ(workload->input_pitch(), 1280);
  EXPECT_EQ(workload->interpolation(), 1);
  EXPECT_EQ(workload->kernel_name(), "color_look_up_tetrahedral");
  EXPECT_EQ(workload->lut_resolution(), 33);
  EXPECT_EQ(workload->lut()->host().size(), size_t{33} * 33 * 33 * 3);
  EXPECT_EQ(workload->lut_range()->host(), (std::vector<float>{0, 0, 0, 1, 1, 1}));
  // One kernel per frame, hence the same name 40 times.
  EXPECT_EQ(workload->kernel_manager()->kernel_names("VideoFilterGPUWorkload"),
            std::vector<std::string>(40, "color_look_up_tetrahedral"));
  for (thorium::Kernel* kernel : workload->kernels())
    EXPECT_EQ(kernel->global_size(), (thorium::Size3{1280, 720, 1}));
  // Frames 0, 10, 20 and 30 are one photograph, each in its own buffer.
  EXPECT_NE(workload->input(0), workload->input(10));
  // Equal contents in separate buffers; the next line makes sure that the comparison can tell two
  // different frames apart.
  EXPECT_TRUE(base::compare(workload->input(0)->host(), workload->input(30)->host()));
  EXPECT_FALSE(base::compare(workload->input(0)->host(), workload->input(1)->host()));
}

// Each kernel against the reference for each table: the validation rule,
// and a strict one that a kernel off by a corner or a branch would fail.
TEST_F(VideoFilterGPUWorkloadTest, BothKernelsMatchTheReference) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(409, true);
  for (const std::string& table :
       {std::string(VideoFilterGPUWorkload::kCatalogueTable), kIdentityTable, kNarrowTable}) {
    for (int interpolation : {0, 1}) {
      SCOPED_TRACE(table + " interpolation " + std::to_string(interpolation));
      // The table and the interpolation are fixed at construction, so each of the six combinations
      // gets its own workload.
      VideoFilterGPUWorkload workload(&o, {kFrameA, kFrameB}, table, interpolation);
      EXPECT_EQ(workload.kernel_name(),
                interpolation == 0 ? "color_look_up_trilinear" : "color_look_up_tetrahedral");
      ASSERT_TRUE(workload.optimize());
      iterate(workload);
      for (size_t i = 0; i < 2; ++i) {
        const base::Image<unsigned char> expected = reference(workload, i);
        const base::Image<unsigned char>& result = workload.output(i)->host();
        EXPECT_TRUE(base::compare(expected, result, 4, 0.98f)) << "frame " << i;
        // A 97 x 61 frame has 23668 samples, so 0.999 leaves room for 23 that are off by more than
        // one level.
        EXPECT_GE(within_one(expected, result), 0.999) << "frame " << i;
        // With the identity table the input is itself the expected result, up to one level lost to
        // truncation. This check does not go through color_look_up, so it would also show an error
        // that the kernel and the reference have in common. Alpha counts too, so the decoded frame
        // has to be opaque.
        if (table == kIdentityTable) {
          EXPECT_GE(within_one(workload.input(i)->host(), result), 0.999);
        }
        EXPECT_EQ(result.data()[3], 255);
      }
      EXPECT_TRUE(workload.validate());
    }
  }
}

// 40 frames, the first of every ten the same picture: identical outputs.
TEST_F(VideoFilterGPUWorkloadTest, RecurringFramesGiveIdenticalOutputs) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(409, true);
  std::vector<std::string> frames;
  // Frame A lands at 0, 10, 20 and 30, and frame B fills the other 36 places.
  for (int i = 0; i < 40; ++i) frames.push_back(i % 10 == 0 ? kFrameA : kFrameB);
  VideoFilterGPUWorkload workload(&o, frames, VideoFilterGPUWorkload::kCatalogueTable, 1);
  EXPECT_TRUE(run_valid(workload));
  EXPECT_EQ(workload.work(), uint64_t{40} * 97 * 61);
  for (size_t i : {10, 20, 30})
    EXPECT_TRUE(base::compare(workload.output(0)->host(), workload.output(i)->host())) << i;
  // Without this, outputs that are all blank would satisfy the equalities above.
  EXPECT_FALSE(base::compare(workload.output(0)->host(), workload.output(1)->host()));
}

TEST_F(VideoFilterGPUWorkloadTest, ConstructionRefusesWhatItCannotGrade) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(409, true);
  // A catalogue frame is 1280 x 720 and the fixture frames are 97 x 61; paired below, they make a
  // list of mixed sizes, which has to be refused.
  const std::string catalogue_frame = "workload/gpu/video-filter/vf-001.jpeg";
  const std::string table = kIdentityTable;
  EXPECT_THROW(VideoFilterGPUWorkload(&o, {kFrameA}, table, 2), CheckException);
  EXPECT_THROW(VideoFilterGPUWorkload(&o, {kFrameA}, table, -1), CheckException);
  EXPECT_THROW(VideoFilterGPUWorkload(&o, {}, table, 1), CheckException);
  EXPECT_THROW(VideoFilterGPUWorkload(&o, {kFrameA, catalogue_frame}, table, 1), CheckException);
  // A missing asset, be it a frame or a table, is expected as std::runtime_error, unlike the bad
  // arguments above.
  EXPECT_THROW(VideoFilterGPUWorkload(&o, {kFrameA, kFixtureFolder + std::string("none.jpeg")},
                                      table, 1),
               std::runtime_error);
  EXPECT_THROW(VideoFilterGPUWorkload(&o, {kFrameA}, kFixtureFolder + std::string("none.json"), 1),
               std::runtime_error);
}

// Two files per frame with the write-outputs flag, also for a frame that
// fails its comparison; none without. Every frame is compared.
TEST_F(VideoFilterGPUWorkloadTest, ValidationWritesFilesOnlyWhenAsked) {
  // The working directory belongs to the whole process. It is restored on the skip path and at the
  // end of each pass, before cwd is destroyed, so that the scratch directory is not the current
  // one when it goes.
  const fs::path previous = fs::current_path();
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "with the flag" : "without the flag");
    base::testing_support::ScratchDir cwd;
    fs::current_path(cwd.path());
    WorkloadOptions o = options(1);
    o.save_validation = save;
    // Tested by hand here because GTEST_SKIP returns at once, and the working directory has to be
    // put back first.
    if (!has_device(o)) {
      fs::current_path(previous);
      GTEST_SKIP() << "no OpenCL device";
    }
    use_workload_name(409, true);
    VideoFilterGPUWorkload workload(&o, {kFrameA, kFrameB}, kNarrowTable, 0);
    ASSERT_TRUE(workload.optimize());
    iterate(workload);
    EXPECT_TRUE(workload.validate());
    // Blanks the host copy of the last frame, so a validation that stopped after the first frame
    // would still pass and be noticed. Zeroed alpha alone puts a quarter of the samples 255 levels
    // off.
    base::Image<unsigned char>& last = workload.output(1)->host();
    std::memset(last.data(), 0, last.bytes());
    // No download runs in between, so validation sees the zeros. With the flag set it writes the
    // same names again, and the directory still holds four files, two for each frame.
    EXPECT_FALSE(workload.validate());
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(cwd.path()))
      files.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared with the list.
    std::sort(files.begin(), files.end());
    if (save)
      EXPECT_EQ(files, (std::vector<std::string>{"video-filter-0-OpenCL.png", "video-filter-1-OpenCL.png",
                                                 "video-filter-reference-0.png",
                                                 "video-filter-reference-1.png"}));
    else
      EXPECT_TRUE(files.empty());
    fs::current_path(previous);
  }
}

// Real tuning, and the catalogue's 40 frames.
using VideoFilterGPUWorkloadSlowTest = VideoFilterGPUWorkloadTest;

TEST_F(VideoFilterGPUWorkloadSlowTest, TunedRunValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(409, false);
  // Kernel 2 belongs to a repeat of frame A, the same size as kernel 0's frame, so the two local
  // sizes can be compared.
  VideoFilterGPUWorkload workload(&o, {kFrameA, kFrameB, kFrameA}, kNarrowTable, 1);
  EXPECT_TRUE(run_valid(workload));
  // Later frames take the first frame's tuned size from the cache.
  EXPECT_EQ(workload.kernels()[2]->local_size(), workload.kernels()[0]->local_size());
}

// The catalogue frames and table through the trilinear kernel, with the
// write-outputs flag: valid, and two files per frame.
TEST_F(VideoFilterGPUWorkloadSlowTest, CatalogueFramesValidateTrilinear) {
  const fs::path previous = fs::current_path();
  base::testing_support::ScratchDir cwd;
  fs::current_path(cwd.path());
  WorkloadOptions o = options(1);
  o.save_validation = true;
  if (!has_device(o)) {
    fs::current_path(previous);
    GTEST_SKIP() << "no OpenCL device";
  }
  use_workload_name(409, true);
  {
    // The inner block destroys the workload before the files are counted and the scratch directory
    // is left.
    VideoFilterGPUWorkload workload(&o, VideoFilterGPUWorkload::catalogue_frames(),
                                    VideoFilterGPUWorkload::kCatalogueTable, 0);
    EXPECT_TRUE(run_valid(workload));
  }
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(cwd.path()))
    files += entry.path().extension() == ".png";
  // 40 frames with an output and a reference each make 80.
  EXPECT_EQ(files, 80u);
  fs::current_path(previous);
}

TEST_F(VideoFilterGPUWorkloadSlowTest, WorkerGradesTheCatalogueValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  // Just the id is handed over, so the frames, table and interpolation are the factory's choice,
  // not the test's.
  test::expect_worker_runs_validly(409);
}

}  // namespace
}  // namespace veltrix
