// Workload 104: page sizes and work, reused page buffers, the PNG outputs,
// and our rendering next to an independent renderer (Debian's mutool).
#include "veltrix/workload/cpu/pdf_viewer_workload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/image/png_codec.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Renders the PDF pages of workload 104 and checks their sizes, the pixel count, the reuse of
// buffers between iterations and the PNG files. A workload goes through initialize, worker and
// finalize, with reset before a further iteration and validate between worker and finalize where
// files are wanted. The fixture's options are passed by address, and save_validation in them
// decides whether validate writes anything. One written page is finally compared with the same
// page drawn by mutool.
class PDFViewerWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  // The fixture is built anew for each test, so the save_validation flag set in one test does not
  // carry over to another.
  WorkloadOptions options_ = [] {
    WorkloadOptions o;
    o.iterations = 1;
    return o;
  }();
};

TEST_F(PDFViewerWorkloadTest, RendersEveryPageAndCountsItsPixels) {
  // Page sizes are in points, 72 to the inch, and the pages are drawn at 200 pixels per inch: 612
  // * 200 / 72 = 1700.
  EXPECT_EQ(PDFViewerWorkload::pixels_for(612), 1700);  // US letter
  EXPECT_EQ(PDFViewerWorkload::pixels_for(792), 2200);

  PDFViewerWorkload workload(kSectionMultiCore, &options_);
  workload.initialize();
  workload.reset();
  workload.worker();
  // Four tabloid maps, then ten US-letter pages.
  const uint64_t expected = 4ull * 2200 * 3400 + 10ull * 1700 * 2200;
  // 4 * 7,480,000 + 10 * 3,740,000 = 67,320,000 pixels.
  EXPECT_EQ(workload.work(), expected);
  ASSERT_EQ(workload.images().size(), 14u);
  EXPECT_EQ(workload.images()[0].width(), 2200);
  EXPECT_EQ(workload.images()[0].height(), 3400);
  EXPECT_EQ(workload.images()[4].width(), 1700);
  EXPECT_EQ(workload.images()[13].height(), 2200);
  for (const auto& image : workload.images()) EXPECT_EQ(image.stride() % 256, 0);

  // The addresses are noted so that the second iteration can be shown to draw into the same memory
  // instead of allocating it again.
  std::vector<const unsigned char*> buffers;
  for (const auto& image : workload.images()) buffers.push_back(image.data());
  // reset() brings the count back to zero but must leave the page buffers in place.
  workload.reset();
  EXPECT_EQ(workload.work(), 0u);
  workload.worker();
  EXPECT_EQ(workload.work(), expected);
  for (size_t p = 0; p < buffers.size(); ++p) EXPECT_EQ(workload.images()[p].data(), buffers[p]);
  workload.finalize();
}

base::Image<unsigned char> read_png(const fs::path& path) {
  std::string bytes = read_file(path);
  return base::PNGCodec::decompress(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), base::kImageFormatRGB, 1);
}

TEST_F(PDFViewerWorkloadTest, WritesPagesOnlyWhenAskedAndMatchesAnotherRenderer) {
  TempDirectory dir;
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  {
    PDFViewerWorkload quiet(kSectionSingleCore, &options_);
    quiet.initialize();
    quiet.worker();
    // validate() reports success even when there is nothing to write.
    EXPECT_TRUE(quiet.validate());
    EXPECT_TRUE(fs::is_empty(dir.path()));
    quiet.finalize();
  }
  // Changed only after the first workload has left its scope, since that one was given the address
  // of the same options.
  options_.save_validation = true;
  PDFViewerWorkload workload(kSectionSingleCore, &options_);
  workload.initialize();
  workload.worker();
  EXPECT_TRUE(workload.validate());
  workload.finalize();
  fs::current_path(previous);
  for (int p = 0; p < 14; ++p)
    EXPECT_TRUE(fs::exists(dir.path() / ("pdf-" + std::to_string(p) + ".png"))) << p;

  // Page 3 of the report (global page 9) drawn by mutool at the same
  // resolution: same size, and on average close in every channel.
  std::shared_ptr<base::Asset> pdf = base::AssetManager::instance()->find(
      base::AssetPath("/workload/cpu/pdf/quillora-workloads.pdf"));
  fs::path pdf_path = dir.path() / "report.pdf";
  std::ofstream(pdf_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(pdf->data), static_cast<std::streamsize>(pdf->length));
  fs::path reference = dir.path() / "reference.png";
  // mutool counts pages from 1, and -r 200 matches the workload's resolution. The check is fatal
  // because without the reference picture there is nothing to compare.
  ASSERT_EQ(std::system(("mutool draw -q -r 200 -c rgb -o '" + reference.string() + "' '" +
                         pdf_path.string() + "' 3 2>/dev/null")
                            .c_str()),
            0);
  base::Image<unsigned char> ours = read_png(dir.path() / "pdf-9.png");
  base::Image<unsigned char> theirs = read_png(reference);
  // The two renderers may round a page size differently, so one pixel is allowed and only the
  // common area is compared below.
  EXPECT_NEAR(ours.width(), theirs.width(), 1);
  EXPECT_NEAR(ours.height(), theirs.height(), 1);
  const int width = std::min(ours.width(), theirs.width());
  const int height = std::min(ours.height(), theirs.height());
  double difference = 0;
  // The inner loop steps over single channels, three per pixel, and each picture uses its own
  // stride. The bytes are promoted to int, so a negative difference survives until abs.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x)
      difference += std::abs(ours.data()[y * ours.stride() + x] -
                             theirs.data()[y * theirs.stride() + x]);
  // The mean over all channels must stay below 4 of 255. For 1700 x 2200 pixels that is 11,220,000
  // samples and a total below 44,880,000.
  EXPECT_LT(difference / (double(width) * height * 3), 4.0);
}

}  // namespace
}  // namespace veltrix
