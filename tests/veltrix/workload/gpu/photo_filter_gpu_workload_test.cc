// Workload 405 on PoCL. Most tests run the generator's small set (two
// photographs of 97 x 61 and 64 x 48, an overlay, four commands over every
// operation type), placed by a scratch archive where the catalogue's files
// live; the slow suite runs the catalogue.
#include "veltrix/workload/gpu/photo_filter_gpu_workload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/compare.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/photo-filter/composite.h"
#include "veltrix/workload/gpu/photo-filter/photo_filter_reference.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

constexpr int kGPUSection = 10;
constexpr char kFolder[] = "workload/gpu/photo-filter/";
const std::string kCommands = std::string(kFolder) + "fixture-commands.json";
const std::string kFilters = std::string(kFolder) + "filters.json";
using Buffer = thorium::ImageBuffer<unsigned char>;

class PhotoFilterGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  PhotoFilterGPUWorkloadTest() {
    tree_ = dir_.path() / "fixture";
    fs::create_directories(tree_ / kFolder);
    for (const char* name : {"fixture-a.jpeg", "fixture-b.jpeg", "fixture-a-overlay.png",
                             "filters.json", "fixture-commands.json"})
      fs::copy_file(fs::path(PHOTO_FILTER_FIXTURE_DIR) / name, tree_ / kFolder / name);
  }
  ~PhotoFilterGPUWorkloadTest() override {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // Extra files of the photo filter's folder, then the archive placed over
  // the workload archive's files (the kernel source stays there).
  void pack(const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [name, text] : files) std::ofstream(tree_ / kFolder / name) << text;
    kvrx::pack_tree(tree_, dir_.path() / "fixture.kvrx");
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive("fixture.kvrx");
  }

  static void iterate(PhotoFilterGPUWorkload& workload) {
    workload.reset();
    workload.upload();
    workload.worker();
    workload.download();
  }

  base::testing_support::ScratchDir dir_;
  fs::path tree_;
};

TEST_F(PhotoFilterGPUWorkloadTest, TheFactoryBuildsTheCatalogueWorkload) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(405, true);
  std::unique_ptr<Workload> created(workload_factory(kGPUSection, 405)(kGPUSection, &o));
  auto* workload = dynamic_cast<PhotoFilterGPUWorkload*>(created.get());
  ASSERT_NE(workload, nullptr);
  EXPECT_EQ(workload->id(), 405);
  EXPECT_EQ(workload->unit(), 9);
  EXPECT_EQ(workload->threads(), 1);
  EXPECT_EQ(workload->input_images().size(), 4u);
  EXPECT_EQ(workload->output_images().size(), 12u);
  EXPECT_GE(workload->technique_pixels(), uint64_t{10000000});
  EXPECT_EQ(workload->work(), workload->technique_pixels() / 10000000);
  EXPECT_EQ(workload->intermediate_image()->width(), 2000);
  EXPECT_EQ(workload->intermediate_image()->height(), 1600);
}

// The small set: each photograph loaded once, one output per command, the
// chains alternating so that the last technique writes the output, and
// every output within the validation rule.
TEST_F(PhotoFilterGPUWorkloadTest, ChainsAlternateAndValidate) {
  pack();
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(405, true);
  PhotoFilterGPUWorkload workload(&o, kCommands, kFilters);
  ASSERT_EQ(workload.input_images().size(), 2u);
  Buffer* a = workload.input_images().at("fixture-a.jpeg");
  Buffer* b = workload.input_images().at("fixture-b.jpeg");
  ASSERT_EQ(workload.output_images().size(), 4u);
  Buffer* tmp = workload.intermediate_image();
  EXPECT_EQ(tmp->width(), 97);
  EXPECT_EQ(tmp->height(), 61);
  // Techniques per command: 1, 2, 6 (composite, manual levels, two looks
  // of two) and 14.
  const auto& t = workload.techniques();
  ASSERT_EQ(t.size(), 23u);
  const auto& out = workload.output_images();
  // T = 1: IN -> OUT.
  EXPECT_EQ(t[0]->source(), a);
  EXPECT_EQ(t[0]->destination(), out[0]);
  // T = 2: IN -> TMP -> OUT.
  EXPECT_EQ(t[1]->source(), b);
  EXPECT_EQ(t[1]->destination(), tmp);
  EXPECT_EQ(t[2]->source(), tmp);
  EXPECT_EQ(t[2]->destination(), out[1]);
  // T = 6 and 14: from IN, every step reading the last one's image, ending
  // on OUT.
  for (size_t first : {size_t{3}, size_t{9}}) {
    const size_t count = first == 3 ? 6 : 14;
    const Buffer* input = first == 3 ? a : b;
    const Buffer* output = out[first == 3 ? 2 : 3];
    EXPECT_EQ(t[first]->source(), input);
    EXPECT_EQ(t[first]->destination(), tmp);
    for (size_t k = first + 1; k < first + count; ++k) {
      EXPECT_EQ(t[k]->source(), t[k - 1]->destination()) << k;
      EXPECT_NE(t[k]->destination(), t[k]->source()) << k;
    }
    EXPECT_EQ(t[first + count - 1]->destination(), output);
    EXPECT_EQ(t[first]->width(), input->host().width());
  }
  EXPECT_EQ(workload.technique_pixels(), uint64_t{97 * 61} * (1 + 6) + uint64_t{64 * 48} * (2 + 14));
  // Under one unit of work.
  EXPECT_EQ(workload.work(), 0u);

  ASSERT_TRUE(workload.optimize());
  iterate(workload);
  for (size_t i = 0; i < 4; ++i) {
    const json::Value command = workload.commands()[i];
    const base::Image<unsigned char> expected = photo_filter_reference(
        workload.filters(), workload.input_images().at(command["filename"].get<std::string>())->host(),
        command["operations"]);
    EXPECT_TRUE(base::compare(expected, out[i]->host(), 4, 0.98f)) << "command " << i;
  }
  EXPECT_TRUE(workload.validate());
  // A second iteration gives the same outputs: the levels start over.
  const base::Image<unsigned char> first_levels = out[0]->host();
  iterate(workload);
  EXPECT_TRUE(base::compare(first_levels, out[0]->host()));
}

// Types whose technique list is empty add nothing; a command left with no
// technique, or no command at all, is refused at construction.
TEST_F(PhotoFilterGPUWorkloadTest, EmptyTechniqueListsAndCommands) {
  pack({{"noop-filters.json",
         R"({"nothing": [], "levels": [{"technique": "color histogram normalization"}]})"},
        {"noop-commands.json",
         R"([{"filename": "fixture-a.jpeg", "operations": [{"type": "nothing"}, {"type": "levels"},
             {"type": "nothing"}]}])"},
        {"empty-commands.json", "[]"},
        {"idle-commands.json",
         R"([{"filename": "fixture-a.jpeg", "operations": [{"type": "levels"}]},
             {"filename": "fixture-b.jpeg", "operations": [{"type": "nothing"}]}])"},
        {"unknown-commands.json",
         R"([{"filename": "fixture-a.jpeg", "operations": [{"type": "posterize"}]}])"}});
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(405, true);
  const std::string filters = std::string(kFolder) + "noop-filters.json";
  {
    PhotoFilterGPUWorkload workload(&o, std::string(kFolder) + "noop-commands.json", filters);
    ASSERT_EQ(workload.techniques().size(), 1u);
    EXPECT_EQ(workload.techniques()[0]->destination(), workload.output_images()[0]);
    EXPECT_TRUE(run_valid(workload));
  }
  EXPECT_THROW(PhotoFilterGPUWorkload(&o, std::string(kFolder) + "empty-commands.json", filters),
               CheckException);
  EXPECT_THROW(PhotoFilterGPUWorkload(&o, std::string(kFolder) + "idle-commands.json", filters),
               CheckException);
  // A type the filter list lacks is a JSON error.
  EXPECT_THROW(PhotoFilterGPUWorkload(&o, std::string(kFolder) + "unknown-commands.json", filters),
               std::runtime_error);
  EXPECT_THROW(PhotoFilterGPUWorkload(&o, std::string(kFolder) + "none.json", filters),
               std::runtime_error);
}

// Two files per command with the write-outputs flag, numbered by command,
// also for a failing one; none without. Every command is compared.
TEST_F(PhotoFilterGPUWorkloadTest, ValidationWritesFilesOnlyWhenAsked) {
  pack();
  const fs::path previous = fs::current_path();
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "with the flag" : "without the flag");
    base::testing_support::ScratchDir cwd;
    fs::current_path(cwd.path());
    WorkloadOptions o = options(1);
    o.save_validation = save;
    if (!has_device(o)) {
      fs::current_path(previous);
      GTEST_SKIP() << "no OpenCL device";
    }
    use_workload_name(405, true);
    PhotoFilterGPUWorkload workload(&o, kCommands, kFilters);
    ASSERT_TRUE(workload.optimize());
    iterate(workload);
    base::Image<unsigned char>& second = workload.output_images()[1]->host();
    std::memset(second.data(), 0, second.bytes());
    EXPECT_FALSE(workload.validate());
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(cwd.path()))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected;
    if (save) {
      for (int i = 0; i < 4; ++i) expected.push_back("photo-filter-" + std::to_string(i) + "-OpenCL.png");
      for (int i = 0; i < 4; ++i) expected.push_back("photo-filter-reference-" + std::to_string(i) + ".png");
    }
    EXPECT_EQ(files, expected);
    fs::current_path(previous);
  }
}

// Real tuning, and the catalogue's commands.
using PhotoFilterGPUWorkloadSlowTest = PhotoFilterGPUWorkloadTest;

TEST_F(PhotoFilterGPUWorkloadSlowTest, TunedRunValidates) {
  pack();
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(405, false);
  PhotoFilterGPUWorkload workload(&o, kCommands, kFilters);
  EXPECT_TRUE(run_valid(workload));
}

// The catalogue, command by command within the validation rule.
TEST_F(PhotoFilterGPUWorkloadSlowTest, CatalogueCommandsValidate) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(405, true);
  PhotoFilterGPUWorkload workload(&o, PhotoFilterGPUWorkload::kCatalogueCommands,
                                  PhotoFilterGPUWorkload::kCatalogueFilters);
  ASSERT_TRUE(workload.optimize());
  iterate(workload);
  for (size_t i = 0; i < workload.output_images().size(); ++i) {
    const json::Value command = workload.commands()[i];
    const base::Image<unsigned char> expected = photo_filter_reference(
        workload.filters(), workload.input_images().at(command["filename"].get<std::string>())->host(),
        command["operations"]);
    const base::Image<unsigned char>& result = workload.output_images()[i]->host();
    EXPECT_TRUE(base::compare(expected, result, 4, 0.98f)) << "command " << i;
    // The margin, for whoever changes a kernel or the commands.
    size_t within = 0, total = 0;
    int largest = 0;
    for (int y = 0; y < result.height(); ++y)
      for (int k = 0; k < 4 * result.width(); ++k) {
        const int e = std::abs(int{expected.data()[size_t(y) * expected.stride() + k]} -
                               int{result.data()[size_t(y) * result.stride() + k]});
        largest = std::max(largest, e);
        within += e <= 4;
        ++total;
      }
    std::printf("command %2zu: largest error %3d, %.4f within 4\n", i, largest,
                double(within) / double(total));
  }
}

TEST_F(PhotoFilterGPUWorkloadSlowTest, WorkerFiltersTheCatalogueValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(405);
}

}  // namespace
}  // namespace veltrix
