// Workload 410 on the 64x48 chart, and the DNG generator's 480x360 chart
// read back by Debian's dcraw and developed against the chart's truth.
#include "veltrix/workload/cpu/raw_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "base/image/dng_codec.h"
#include "base/image/png_codec.h"
#include "base/image/raw.h"
#include "base/json.h"
#include "camera_test_archives.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;
using Picture = base::Image<unsigned char>;

// Checks that developing a raw picture gives repeatable pixels, a faithful PNG and true colours.
// The workload tests call initialize, then worker, and compare the picture with that of a second
// run or with the PNG read back. The chart tests leave the workload aside: one compares the
// generated DNG's mosaic with dcraw's dump, the other decodes the DNG, checks its metadata against
// the JSON truth and measures each developed patch against a colour computed here.
bool same_pixels(const Picture& a, const Picture& b) {
  // The shapes must agree first, because the row loop uses a's size to index into b.
  if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels())
    return false;
  // Rows are compared one by one since the strides may differ and padding need not match. Only
  // width times channels bytes count, 64 * 3 = 192 for a row of the small RGB chart.
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + size_t(y) * a.stride(), b.data() + size_t(y) * b.stride(),
                    size_t(a.width()) * a.channels()) != 0)
      return false;
  return true;
}

class RawWorkloadTest : public testing::Test {
 protected:
  void SetUp() override { camera_test::use_archives(); }
  WorkloadOptions options_;
};

TEST_F(RawWorkloadTest, DevelopsTheSameRGBPictureEveryIteration) {
  RawWorkload workload(kSectionMultiCore, &options_);
  EXPECT_EQ(workload.id(), 410);
  EXPECT_EQ(workload.unit(), 9);
  workload.initialize();
  EXPECT_EQ(workload.raw_image().width(), 64);
  EXPECT_EQ(workload.raw_image().black_level(), 512);
  EXPECT_EQ(workload.raw_image().white_level(), 16383);
  EXPECT_EQ(workload.work(), 0u);

  tbb::task_arena arena(4);
  arena.execute([&] { workload.worker(); });
  EXPECT_EQ(workload.work(), 64u * 48);
  EXPECT_EQ(workload.developed_image().format(), base::kImageFormatRGB);
  const Picture first = workload.developed_image();
  arena.execute([&] { workload.worker(); });
  EXPECT_TRUE(same_pixels(workload.developed_image(), first));
}

TEST_F(RawWorkloadTest, WritesThePngOnlyOnceDeveloped) {
  RawWorkload workload(kSectionSingleCore, &options_);
  workload.initialize();
  // write_outputs writes relative to the current directory, which belongs to the whole process, so
  // it is saved here and put back before the checks.
  const fs::path previous = fs::current_path();
  TempDirectory before, after;
  fs::current_path(before.path());
  workload.write_outputs();
  EXPECT_TRUE(fs::is_empty(before.path()));

  workload.worker();
  fs::current_path(after.path());
  workload.write_outputs();
  fs::current_path(previous);
  const std::string png = read_file((after.path() / "raw-output.png").string());
  const Picture decoded = base::PNGCodec::decompress(
      reinterpret_cast<const uint8_t*>(png.data()), png.size(), base::kImageFormatRGB, 1);
  // PNG is lossless, so the file must give back the developed pixels exactly.
  EXPECT_TRUE(same_pixels(decoded, workload.developed_image()));
}

TEST_F(RawWorkloadTest, TheFactoryMakesIt) {
  std::unique_ptr<Workload> workload(
      cpu_workload_factories().at(410)(kSectionSingleCore, &options_));
  EXPECT_EQ(workload->id(), 410);
}

// The generator's 480x360 chart: the DNG, its truth and its sensor samples.
std::string chart(const char* name) { return std::string(VELTRIX_DNG_TEST_CHART) + "/" + name; }

TEST(DngChartTest, DcrawSeesTheGeneratorsMosaic) {
  TempDirectory dir;
  const std::string dump = (dir.path() / "dump.pgm").string();
  // The flags keep dcraw from scaling or demosaicing and make it write 16-bit samples to standard
  // output, so the dump holds plain sensor values.
  ASSERT_EQ(std::system(("dcraw -D -4 -c '" + chart("chart.dng") + "' > '" + dump + "'").c_str()),
            0);
  const std::string ours = read_file(chart("chart.pgm"));
  // The samples alone take 480 * 360 * 2 = 345600 bytes and the PGM header adds more. A missing
  // reference stops here instead of matching an empty dump.
  ASSERT_GT(ours.size(), 480u * 360 * 2);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files.
  EXPECT_TRUE(read_file(dump) == ours);
}

// CIE L*a*b* of an sRGB-encoded 8-bit colour.
std::array<double, 3> lab(const double rgb[3]) {
  double linear[3];
  for (int c = 0; c < 3; ++c) {
    const double v = rgb[c] / 255.0;
    // Undoes the sRGB curve. A value of 10 gives v = 0.0392, below the threshold, so it takes the
    // straight piece and becomes about 0.00304.
    linear[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  const double xyz[3] = {
      (0.4124564 * linear[0] + 0.3575761 * linear[1] + 0.1804375 * linear[2]) / 0.95047,
      0.2126729 * linear[0] + 0.7151522 * linear[1] + 0.0721750 * linear[2],
      (0.0193339 * linear[0] + 0.1191920 * linear[1] + 0.9503041 * linear[2]) / 1.08883};
  double f[3];
  // Both pieces meet at 216 / 24389, where each gives 6 / 29, about 0.2069, so f has no jump.
  for (int c = 0; c < 3; ++c)
    f[c] = xyz[c] > 216.0 / 24389 ? std::cbrt(xyz[c]) : (24389.0 / 27 * xyz[c] + 16) / 116;
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

TEST(DngChartTest, DevelopsNeutralGreysAndTrueColours) {
  std::ifstream in(chart("chart.json"));
  const json::Value truth = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  const std::string bytes = read_file(chart("chart.dng"));
  const base::RawImage<unsigned short> raw = base::DNGCodec::decompress(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 256);
  ASSERT_EQ(raw.width(), 480);
  // The neutral is the camera's response to white, so the gains are its reciprocals: a neutral of
  // 0.5 needs a gain of 2.
  for (size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(raw.white_balance()[c], 1.0 / truth["as_shot_neutral"][c].get<double>(), 1e-3);
  // The codec's camera-to-sRGB matrix undoes the generator's sRGB-to-camera
  // product with its rows scaled to sum 1.
  const double srgb_to_xyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                    {0.2126729, 0.7151522, 0.0721750},
                                    {0.0193339, 0.1191920, 0.9503041}};
  double camera[3][3];
  for (size_t i = 0; i < 3; ++i) {
    double sum = 0;
    for (size_t j = 0; j < 3; ++j) {
      camera[i][j] = 0;
      for (size_t k = 0; k < 3; ++k)
        camera[i][j] += truth["xyz_to_camera"][i][k].get<double>() * srgb_to_xyz[k][j];
      sum += camera[i][j];
    }
    // The row sum is the camera's answer to linear RGB (1, 1, 1). Dividing by it makes white map
    // to (1, 1, 1).
    for (size_t j = 0; j < 3; ++j) camera[i][j] /= sum;
  }
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) {
      double product = 0;
      for (size_t k = 0; k < 3; ++k) product += raw.color_matrix()[i * 3 + k] * camera[k][j];
      EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-4) << i << " " << j;
    }
  const Picture developed = base::process_raw(raw, base::kImageFormatRGB);

  // The pipeline maps linear v to the BT.709 curve of v / brightest (the
  // white point lies on the brightest patch).
  const double brightest = truth["brightest"].get<double>();
  const json::Value patches = truth["patches"];
  // Without this an empty patch list would skip the loop and pass.
  ASSERT_EQ(patches.size(), 12u);
  for (size_t i = 0; i < patches.size(); ++i) {
    const json::Value patch = patches[i];
    SCOPED_TRACE(patch["name"].get<std::string>());
    // The mean of the patch's middle half, clear of the blur at its edges.
    const int x0 = patch["x"].get<int>(), y0 = patch["y"].get<int>();
    const int w = patch["width"].get<int>(), h = patch["height"].get<int>();
    double mean[3] = {0, 0, 0};
    int count = 0;
    // A patch 40 wide at x0 = 100 is read from x = 110 to 129. count rises once per pixel, not per
    // channel, so it divides each channel's sum correctly.
    for (int y = y0 + h / 4; y < y0 + 3 * h / 4; ++y)
      for (int x = x0 + w / 4; x < x0 + 3 * w / 4; ++x, ++count)
        for (int c = 0; c < 3; ++c) mean[c] += developed.data()[y * developed.stride() + x * 3 + c];
    double expected[3];
    for (int c = 0; c < 3; ++c) {
      mean[c] /= count;
      const double v = patch["linear"][size_t(c)].get<double>() / brightest;
      // v = 1 gives 1.099 - 0.099 = 1, hence 255; v = 0.01 takes the straight piece and gives 255
      // * 0.045 = 11.475.
      expected[c] = 255 * (v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099);
    }
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (patch["name"].get<std::string>().rfind("grey", 0) == 0) {
      EXPECT_NEAR(mean[0], mean[1], 3.0);
      EXPECT_NEAR(mean[2], mean[1], 3.0);
    }
    const std::array<double, 3> got = lab(mean), want = lab(expected);
    // Straight-line distance in L*a*b*: differences of 2, 2 and 1 give 3, which passes.
    const double delta_e = std::hypot(got[0] - want[0], got[1] - want[1], got[2] - want[2]);
    EXPECT_LT(delta_e, 4.0) << mean[0] << " " << mean[1] << " " << mean[2] << " against "
                            << expected[0] << " " << expected[1] << " " << expected[2];
  }
}

}  // namespace
}  // namespace veltrix
