// Workload 501 on the generator's test scene (a box and a sphere, whose
// camera says 160 x 90), packed into its own archive.
#include "veltrix/workload/cpu/cycles_workload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "kits/cycles/session.h"
#include "kvrx/tree_packer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Packs a small scene into an archive once per process and renders it through the workload at
// sizes chosen by the tests. The suite setup calls this loader before the first test, and the
// static flag makes repeated calls harmless. Most tests then follow the order initialize, worker
// or run, finalize, and look at the session, the written picture or the log in between. The
// current directory and the log settings are process-wide, so the tests that change them put them
// back.
void load_test_scene() {
  static const bool loaded = [] {
    // Kept until the process ends, with the archive in it.
    static const TempDirectory dir;
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(fs::path(VELTRIX_CYCLES_TEST_SCENE) / "tree", dir.path() / "cycles-test.kvrx", options);
    // The archive is loaded by its bare name, so the executable directory points at the temporary
    // one during the load and is reset straight after.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.path().string()));
    base::AssetManager::instance()->load_archive("cycles-test.kvrx");
    base::PathService::clear_overrides();
    return true;
  }();
  (void)loaded;
}

// Runs the workload's calls with `dir` as the current directory.
class InDirectory {
 public:
  // The old directory is saved in the initializer, before the body changes it. The object must be
  // declared after the TempDirectory it enters: it is then destroyed first, and the process has
  // left the directory before that is removed.
  explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

class CyclesWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { load_test_scene(); }
  WorkloadOptions options(int dataset = kDatasetDesktop, bool write_outputs = false) {
    WorkloadOptions o;
    o.dataset = dataset;
    o.iterations = 1;
    o.workers = 3;
    o.save_validation = write_outputs;
    return o;
  }
};

TEST_F(CyclesWorkloadTest, TheFactorySizesTheFrameBySectionAndDataset) {
  struct Case {
    int section, dataset, width, height, samples;
    // Work is width * height * samples: 854 * 480 * 2 = 819840, and 1280 * 720 * 16 = 14745600.
    uint64_t work;
  } cases[] = {
      {kSectionSingleCore, kDatasetMobile, 854, 480, 2, 819840},
      {kSectionSingleCore, kDatasetDesktop, 854, 480, 2, 819840},
      {kSectionSingleCore, 3, 854, 480, 2, 819840},
      {kSectionEndurance, kDatasetDesktop, 854, 480, 2, 819840},
      {kSectionMultiCore, kDatasetMobile, 1280, 720, 4, 3686400},
      {kSectionMultiCore, kDatasetDesktop, 1280, 720, 16, 14745600},
  };
  const WorkloadFactory factory = cpu_workload_factories().at(501);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << "/" << c.dataset);
    const WorkloadOptions o = options(c.dataset);
    std::unique_ptr<Workload> workload(factory(c.section, &o));
    auto* cycles = dynamic_cast<CyclesWorkload*>(workload.get());
    ASSERT_NE(cycles, nullptr);
    EXPECT_EQ(cycles->width(), c.width);
    EXPECT_EQ(cycles->height(), c.height);
    EXPECT_EQ(cycles->samples(), c.samples);
    EXPECT_EQ(cycles->work(), c.work);
    EXPECT_EQ(cycles->id(), 501);
    EXPECT_EQ(cycles->unit(), 28);
    // Building the workload creates no session; that waits for initialize().
    EXPECT_EQ(cycles->session(), nullptr);
  }
  // Dataset 3 is accepted for the single-core section above, where the dataset changes nothing,
  // but the multi-core section has no sample count for it.
  const WorkloadOptions third = options(3);
  try {
    delete factory(kSectionMultiCore, &third);
    FAIL() << "dataset 3 made a workload";
  } catch (const CheckException& e) {
    EXPECT_STREQ(e.what(), "false check failed");
  }
}

TEST_F(CyclesWorkloadTest, InitializeBuildsTheSceneAtTheWorkloadsSize) {
  const WorkloadOptions o = options();
  CyclesWorkload workload(kSectionSingleCore, &o, 854, 480, 2);
  workload.initialize();
  ccl::Session* session = workload.session();
  ASSERT_NE(session, nullptr);
  ccl::Scene* scene = session->scene;
  // The scene file's 160 x 90 never reaches the render.
  EXPECT_EQ(scene->camera->get<int>("full_width"), 854);
  EXPECT_EQ(scene->camera->get<int>("full_height"), 480);
  // The right edge of the view plane is the aspect ratio. 854 / 480 is about 1.7792 and the file's
  // 160 / 90 about 1.7778, far enough apart for this comparison to tell them apart.
  EXPECT_FLOAT_EQ(scene->camera->viewplane[1], 854.0f / 480.0f);
  EXPECT_EQ(scene->params.bvh_type, ccl::BVH_TYPE_STATIC);
  ASSERT_EQ(scene->passes.size(), 1u);
  EXPECT_EQ(scene->passes[0]->get<std::string>("name"), "combined");
  EXPECT_EQ(scene->passes[0]->get<int>("type"), ccl::PASS_COMBINED);
  EXPECT_GE(scene->objects.size(), 4u);  // floor, box, sphere and the light
  workload.finalize();
  EXPECT_EQ(workload.session(), nullptr);
}

TEST_F(CyclesWorkloadTest, BoxPngIsWrittenOnlyWithWriteOutputs) {
  std::string first;
  // Three workers render first and give the reference bytes; the pass with one worker must
  // reproduce them.
  for (int workers : {3, 1}) {
    TempDirectory dir;
    InDirectory in(dir.path());
    WorkloadOptions o = options(kDatasetDesktop, true);
    o.workers = workers;
    CyclesWorkload workload(kSectionMultiCore, &o, 96, 54, 2);
    workload.initialize();
    workload.run();
    EXPECT_EQ(workload.session(), nullptr);  // run() ends with finalize()
    ASSERT_TRUE(fs::is_regular_file(dir.path() / "box.png"));
    const std::string bytes = read_file(dir.path() / "box.png");
    const base::Image<unsigned char> image = base::PNGCodec::decompress(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), base::kImageFormatRGBA, 1);
    EXPECT_EQ(image.width(), 96);
    EXPECT_EQ(image.height(), 54);
    // Counts pixels whose red value is above 20. More than half of the 5184 pixels must pass, so a
    // black or mostly empty frame fails.
    int lit = 0;
    for (int y = 0; y < 54; ++y)
      for (int x = 0; x < 96; ++x) lit += image.data()[y * image.stride() + x * 4] > 20;
    EXPECT_GT(lit, 96 * 54 / 2);
    // Fixed seed: the same picture on any thread count.
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first);
    }
  }
  TempDirectory dir;
  InDirectory in(dir.path());
  // The same run without save_validation must leave its directory empty.
  const WorkloadOptions o = options(kDatasetDesktop, false);
  CyclesWorkload workload(kSectionMultiCore, &o, 96, 54, 2);
  workload.initialize();
  workload.run();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(CyclesWorkloadTest, ProgressLinesAreInfoRecords) {
  // Level and destination are global to the process, so both are saved here and restored before
  // the checks.
  const int level = logging::GetMinLogLevel();
  const logging::LoggingDestination destination = logging::GetLoggingDestination();
  const WorkloadOptions o = options();
  CyclesWorkload workload(kSectionSingleCore, &o, 16, 8, 2);
  workload.initialize();

  logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
  logging::SetMinLogLevel(logging::LOG_INFO);
  testing::internal::CaptureStderr();
  // The same session is rendered twice, first with info records let through and then with the
  // level raised to errors, so the log level alone explains the difference.
  workload.worker();
  const std::string verbose = testing::internal::GetCapturedStderr();
  logging::SetMinLogLevel(logging::LOG_ERROR);
  testing::internal::CaptureStderr();
  workload.worker();
  const std::string quiet = testing::internal::GetCapturedStderr();
  logging::SetMinLogLevel(level);
  logging::InitLogging(nullptr, destination);

  // Two samples give steps of 50 percent: 0/2 is 00.00, 1/2 is 50.00 and 2/2 is 100.00.
  for (const char* line : {"Progress 00.00   Updating Scene\n", "Progress 00.00   Rendering: Sample 0/2\n",
                           "Progress 50.00   Rendering: Sample 1/2\n", "Progress 100.00   Rendering: Sample 2/2\n",
                           "Progress 100.00   Finished\n"}) {
    EXPECT_NE(verbose.find(line), std::string::npos) << line << verbose;
  }
  EXPECT_NE(verbose.find("INFO:cycles_workload.cc"), std::string::npos) << verbose;
  EXPECT_EQ(quiet.find("Progress"), std::string::npos) << quiet;
  workload.finalize();
}

TEST_F(CyclesWorkloadTest, AnUnfinalizedWorkloadTakesItsSessionAlong) {
  // The session's threads call back into the workload: destroying the
  // workload without finalize() must stop them first.
  const WorkloadOptions o = options();
  auto workload = std::make_unique<CyclesWorkload>(kSectionMultiCore, &o, 32, 16, 2);
  workload->initialize();
  workload->worker();
  // Starts the session again after the worker's render, so its threads may be busy when the
  // workload goes away.
  workload->session()->start();
  // Nothing is checked afterwards: the test passes if destruction returns without a crash or a
  // hang.
  workload.reset();
}

}  // namespace
}  // namespace veltrix
