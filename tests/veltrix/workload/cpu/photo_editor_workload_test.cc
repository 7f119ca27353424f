// Workload 404 on the 96x64 fixture with its three programs.
#include "veltrix/workload/cpu/photo_editor_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/image/jpeg_codec.h"
#include "base/json.h"
#include "camera_test_archives.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;
using Picture = base::Image<unsigned char>;

// Checks how workload 404 picks its number of copies, decodes its pictures, runs the editing
// programs and writes the results as JPEG files. Each test first selects a test archive, and some
// replace its program list with JSON of their own before constructing the workload. The order is
// then initialize, worker and, where files matter, write_outputs in a temporary directory. Outputs
// lie copy by copy, so program p of copy c is at c * kPrograms + p, and the same index numbers the
// files.
constexpr size_t kPrograms = 3;

// Equal means the same size, channel count and pixel bytes. Row padding is left out, so pictures
// with different strides can still match.
bool same_pixels(const Picture& a, const Picture& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels())
    return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + size_t(y) * a.stride(), b.data() + size_t(y) * b.stride(),
                    size_t(a.width()) * a.channels()) != 0)
      return false;
  return true;
}

// Callers keep the returned options in a named variable, because the workload is given their
// address.
WorkloadOptions options_with(int dataset) {
  WorkloadOptions options;
  options.iterations = 1;
  options.workers = 4;
  options.dataset = dataset;
  return options;
}

// Runs write_outputs in `dir`.
void write_in(PhotoEditorWorkload& workload, const fs::path& dir) {
  // The JPEG files have relative names, so the current directory decides where they go; it is
  // restored for the tests that follow.
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  workload.write_outputs();
  fs::current_path(previous);
}

class PhotoEditorWorkloadTest : public testing::Test {
 protected:
  // Runs before each test body; a test that needs other programs calls use_archives again before
  // it builds its workload.
  void SetUp() override { camera_test::use_archives(); }
  tbb::task_arena arena_{4};
};

TEST_F(PhotoEditorWorkloadTest, CopiesFollowSectionAndDataset) {
  // Single-core gives one copy whatever the dataset, even for the unknown value 7. Otherwise the
  // mobile dataset gives one copy and the desktop one four, in the endurance section too.
  const struct {
    int section;
    int dataset;
    int copies;
  } cases[] = {
      {kSectionSingleCore, kDatasetDesktop, 1}, {kSectionSingleCore, 7, 1},
      {kSectionMultiCore, kDatasetMobile, 1},   {kSectionMultiCore, kDatasetDesktop, 4},
      {kSectionEndurance, kDatasetDesktop, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << " " << c.dataset);
    const WorkloadOptions options = options_with(c.dataset);
    PhotoEditorWorkload workload(c.section, &options);
    EXPECT_EQ(workload.copies(), c.copies);
    EXPECT_EQ(workload.id(), 404);
    EXPECT_EQ(workload.unit(), 20);
    EXPECT_EQ(workload.work(), 0u);
  }
  const WorkloadOptions odd = options_with(3);
  // Outside single-core the dataset does matter, and an unknown value is refused by the
  // constructor itself, before initialize().
  EXPECT_THROW(PhotoEditorWorkload(kSectionMultiCore, &odd), CheckException);
}

TEST_F(PhotoEditorWorkloadTest, InitializeDecodesTheTwelvePicturesAsRGBA) {
  const WorkloadOptions options = options_with(kDatasetDesktop);
  PhotoEditorWorkload workload(kSectionSingleCore, &options);
  workload.initialize();
  ASSERT_EQ(workload.image_table().size(), 12u);
  for (const auto& [name, picture] : workload.image_table()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(picture.format(), base::kImageFormatRGBA);
    // The format and alignment are part of the check because the programs work from these decoded
    // pictures, not from the files.
    EXPECT_EQ(picture.alignment(), 256);
    EXPECT_EQ(picture.width(), 96);
    EXPECT_EQ(picture.height(), 64);
  }
}

TEST_F(PhotoEditorWorkloadTest, EveryCopyRunsEveryProgramAlike) {
  // The test parses the same program list itself, so the expected pictures come from applying each
  // program directly, without the workload's copies and tasks.
  const json::Value programs = json::parse(
      base::AssetManager::instance()->find(base::AssetPath("/workload/cpu/camera/camera.json")));
  ASSERT_EQ(programs.size(), kPrograms);

  const WorkloadOptions desktop = options_with(kDatasetDesktop);
  PhotoEditorWorkload multi(kSectionMultiCore, &desktop);
  multi.initialize();
  arena_.execute([&] { multi.worker(); });
  // Four copies of three programs give 12 outputs.
  ASSERT_EQ(multi.work(), 4 * kPrograms);
  // Results of the first iteration, used as the standard for the second one and for the runs with
  // a single copy.
  const std::vector<Picture> first = multi.edited_images();
  for (size_t p = 0; p < kPrograms; ++p) {
    SCOPED_TRACE(p);
    Picture expected;
    apply_program(programs[p], multi.image_table(), expected);
    // Copy 2 of program 1, for example, is output 2 * 3 + 1 = 7. All four copies must equal the
    // one directly computed picture.
    for (size_t c = 0; c < 4; ++c)
      EXPECT_TRUE(same_pixels(first[c * kPrograms + p], expected)) << "copy " << c;
  }
  // A second iteration rebuilds every output from its source.
  arena_.execute([&] { multi.worker(); });
  // Still 12 and not 24: the count covers the last iteration, though reset() was not called in
  // between.
  ASSERT_EQ(multi.work(), 4 * kPrograms);
  for (size_t i = 0; i < first.size(); ++i)
    EXPECT_TRUE(same_pixels(multi.edited_images()[i], first[i])) << i;

  const WorkloadOptions mobile = options_with(kDatasetMobile);
  for (int section : {kSectionSingleCore, kSectionMultiCore}) {
    // Two ways to a single copy: single-core with the desktop dataset and multi-core with the
    // mobile one. Both must give the same pictures as the first copy above.
    PhotoEditorWorkload once(section, section == kSectionSingleCore ? &desktop : &mobile);
    once.initialize();
    arena_.execute([&] { once.worker(); });
    ASSERT_EQ(once.work(), kPrograms);
    for (size_t p = 0; p < kPrograms; ++p)
      EXPECT_TRUE(same_pixels(once.edited_images()[p], first[p])) << p;
  }
}

TEST_F(PhotoEditorWorkloadTest, WritesOneNumberedJpegPerOutput) {
  const WorkloadOptions options = options_with(kDatasetDesktop);
  PhotoEditorWorkload workload(kSectionMultiCore, &options);
  workload.initialize();
  TempDirectory before;
  // Before worker() there are no results, and writing then must leave the directory empty and not
  // fail.
  write_in(workload, before.path());
  EXPECT_TRUE(fs::is_empty(before.path()));

  workload.worker();
  TempDirectory dir;
  write_in(workload, dir.path());
  size_t files = 0;
  // The files are counted as well as opened by name, so an unexpected extra file is noticed.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 4 * kPrograms);
  for (size_t i = 0; i < 4 * kPrograms; ++i) {
    SCOPED_TRACE(i);
    const std::string jpeg = read_file((dir.path() / ("photo-editor-" + std::to_string(i) +
                                                      ".jpeg")).string());
    const Picture decoded = base::JPEGCodec::decompress(
        reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), base::kImageFormatRGB, 1);
    // JPEG is lossy, so only the dimensions are compared after decoding, not the pixels.
    EXPECT_EQ(decoded.width(), workload.edited_images()[i].width());
    EXPECT_EQ(decoded.height(), workload.edited_images()[i].height());
  }
}

TEST_F(PhotoEditorWorkloadTest, AnEmptyProgramListGivesNoWork) {
  // An empty list is valid input: four copies of no programs make no outputs, and both worker()
  // and write_outputs must cope with that.
  camera_test::use_archives("[]");
  const WorkloadOptions options = options_with(kDatasetDesktop);
  PhotoEditorWorkload workload(kSectionMultiCore, &options);
  workload.initialize();
  workload.worker();
  EXPECT_EQ(workload.work(), 0u);
  TempDirectory dir;
  write_in(workload, dir.path());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PhotoEditorWorkloadTest, OutputsLeftEmptyAreNotWritten) {
  camera_test::use_archives(R"([
      {"filename": "fields.jpeg", "operations": []},
      {"filename": "fields.jpeg", "operations": [{"type": "sharpen"}]}])");
  const WorkloadOptions options = options_with(kDatasetDesktop);
  PhotoEditorWorkload workload(kSectionSingleCore, &options);
  workload.initialize();
  workload.worker();
  // A program without operations leaves its output empty but still counts as work, hence 2.
  EXPECT_EQ(workload.work(), 2u);
  TempDirectory dir;
  write_in(workload, dir.path());
  // The empty output is skipped, yet the numbering keeps its place: the sharpened picture is still
  // written as number 1.
  EXPECT_FALSE(fs::exists(dir.path() / "photo-editor-0.jpeg"));
  EXPECT_TRUE(fs::exists(dir.path() / "photo-editor-1.jpeg"));
}

TEST_F(PhotoEditorWorkloadTest, AFailingProgramEndsTheIteration) {
  camera_test::use_archives(R"([{"filename": "fields.jpeg", "operations": [{"type": "sharpen"}]},
                                {"filename": "nowhere.jpeg", "operations": []}])");
  const WorkloadOptions options = options_with(kDatasetDesktop);
  PhotoEditorWorkload workload(kSectionMultiCore, &options);
  workload.initialize();
  // The first program is sound and the second names a picture the archive lacks. initialize()
  // accepts the list; the error appears in worker() and has to pass through the arena to the
  // caller.
  EXPECT_THROW(arena_.execute([&] { workload.worker(); }), std::runtime_error);
}

TEST_F(PhotoEditorWorkloadTest, TheFactoryMakesIt) {
  const WorkloadOptions options = options_with(kDatasetDesktop);
  // The lookup by id fails with an exception when 404 is not registered, so the pointer is used
  // only after a successful call.
  std::unique_ptr<Workload> workload(
      cpu_workload_factories().at(404)(kSectionMultiCore, &options));
  EXPECT_EQ(workload->id(), 404);
}

}  // namespace
}  // namespace veltrix
