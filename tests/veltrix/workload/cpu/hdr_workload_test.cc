// Workload 403 on the generator's 200x150 series.
#include "veltrix/workload/cpu/hdr_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "../../hdr/hdr_test_series.h"
#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Runs the HDR workload once on one thread and once on sixteen, demanding equal pixels from both,
// and checks the files it writes. The test series is loaded for the whole suite before the first
// test, and the tests share options of one iteration. A workload gets its images from worker(), so
// results are read, and outputs written, after that call. write_in moves the process into a
// scratch directory around write_outputs, which takes no path.
class HDRWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { hdr::test_series::load_test_series(); }
  WorkloadOptions options_ = [] {
    WorkloadOptions o;
    o.iterations = 1;
    o.workers = 16;
    return o;
  }();
};

template <typename T>
bool same_pixels(const base::Image<T>& a, const base::Image<T>& b) {
  // Equal strides let one row offset serve both images below, so the shape is settled before any
  // pixel is read.
  if (a.width() != b.width() || a.height() != b.height() || a.stride() != b.stride()) return false;
  // Rows are compared one at a time, over width times channels values, so padding between a row's
  // end and the stride can't cause a difference. A 200 pixel RGB row is 600 values, or 2400 bytes
  // as floats.
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + y * a.stride(), b.data() + y * b.stride(),
                    sizeof(T) * a.width() * a.channels()) != 0)
      return false;
  return true;
}

TEST_F(HDRWorkloadTest, IterationsRepeatWithoutNewBuffers) {
  // The harness runs the worker in the workload's arena; here an arena of
  // the section's size stands in for it.
  tbb::task_arena one(1), sixteen(16);
  HDRTBBWorkload workload(kSectionSingleCore, &options_);
  EXPECT_EQ(workload.id(), 403);
  EXPECT_EQ(workload.unit(), 9);
  EXPECT_EQ(workload.work(), 0u);
  one.execute([&] { workload.worker(); });
  // The count is 0 until the worker has run, then four times the 30,000 pixels of one image:
  // 120,000.
  EXPECT_EQ(workload.work(), 4u * 200 * 150);
  EXPECT_EQ(workload.tonemapped().format(), base::kImageFormatRGB);
  EXPECT_EQ(workload.radiance().channels(), 3);
  EXPECT_EQ(workload.luminance().channels(), 1);
  const base::Image<unsigned char> tonemapped = workload.tonemapped();
  const base::Image<float> radiance = workload.radiance();
  // The addresses are noted before reset(), so the second run can be shown to write into the same
  // three allocations.
  const void* buffers[] = {workload.tonemapped().data(), workload.radiance().data(),
                           workload.luminance().data()};
  workload.reset();
  EXPECT_EQ(workload.tonemapped().data(), buffers[0]);
  one.execute([&] { workload.worker(); });
  EXPECT_EQ(workload.tonemapped().data(), buffers[0]);
  EXPECT_EQ(workload.radiance().data(), buffers[1]);
  EXPECT_EQ(workload.luminance().data(), buffers[2]);
  EXPECT_TRUE(same_pixels(workload.tonemapped(), tonemapped));
  EXPECT_TRUE(same_pixels(workload.radiance(), radiance));

  // The comparison is bitwise even for the float radiance, so the result must not depend on how
  // sixteen threads split or order the sums.
  HDRTBBWorkload multi(kSectionMultiCore, &options_);
  sixteen.execute([&] { multi.worker(); });
  EXPECT_TRUE(same_pixels(multi.tonemapped(), tonemapped));
  EXPECT_TRUE(same_pixels(multi.radiance(), radiance));
}

TEST_F(HDRWorkloadTest, TheFactoryMakesIt) {
  std::unique_ptr<Workload> workload(
      cpu_workload_factories().at(403)(kSectionSingleCore, &options_));
  EXPECT_EQ(workload->id(), 403);
}

// Runs write_outputs in `dir`.
void write_in(HDRTBBWorkload& workload, const fs::path& dir) {
  // The working directory belongs to the whole process, so it is put back for whatever resolves a
  // relative path next.
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  workload.write_outputs();
  fs::current_path(previous);
}

TEST_F(HDRWorkloadTest, WritesBothFilesAndTheJpegAlone) {
  HDRTBBWorkload workload(kSectionSingleCore, &options_);
  TempDirectory empty;
  write_in(workload, empty.path());  // nothing computed yet: nothing written
  EXPECT_TRUE(fs::is_empty(empty.path()));

  workload.worker();
  TempDirectory dir;
  write_in(workload, dir.path());
  const std::string exr = (dir.path() / "hdr-tbb.exr").string();
  FILE* header = popen(("exrheader '" + exr + "'").c_str(), "r");
  ASSERT_NE(header, nullptr);
  std::string text;
  char buffer[512];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, header)) text.append(buffer, got);
  // popen succeeds as soon as a shell starts, so a missing exrheader or a rejected file shows only
  // here, in the exit status. The loop above has read the pipe to its end by then.
  EXPECT_EQ(pclose(header), 0) << text;
  for (const char* channel : {"B, 16-bit floating-point", "G, 16-bit floating-point",
                              "R, 16-bit floating-point"})
    EXPECT_NE(text.find(channel), std::string::npos) << channel << "\n" << text;
  // The window's corners are inclusive, so 200x150 pixels end at (199, 149).
  EXPECT_NE(text.find("(0 0) - (199 149)"), std::string::npos) << text;

  const std::string jpeg = read_file((dir.path() / "hdr-tbb.jpeg").string());
  base::Image<unsigned char> decoded = base::JPEGCodec::decompress(
      reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), base::kImageFormatRGB, 1);
  EXPECT_EQ(decoded.width(), 200);
  EXPECT_EQ(decoded.height(), 150);

  // A directory in the way of the EXR file: the JPEG is still written.
  TempDirectory blocked;
  fs::create_directory(blocked.path() / "hdr-tbb.exr");
  write_in(workload, blocked.path());
  EXPECT_TRUE(fs::is_directory(blocked.path() / "hdr-tbb.exr"));
  // The bytes must equal the first JPEG's, so encoding the same result twice gives the same file.
  EXPECT_EQ(read_file((blocked.path() / "hdr-tbb.jpeg").string()), jpeg);
}

}  // namespace
}  // namespace veltrix
