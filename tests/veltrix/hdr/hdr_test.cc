/*
 * Tests the radiance merge, the exposure alignment and the whole pipeline down to the tone-mapped
 * bytes. The first tests use series from pattern_series(), small enough to work out the expected
 * radiance by hand. The HDRSeriesTest cases run on the packed 200x150 series and compare the
 * results with its known shifts, with OpenCV and with a reference script, the last two run as
 * Python child processes. That series is loaded in SetUpTestSuite, before the parameters are read
 * through a cache.
 */
#include "veltrix/hdr/hdr.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/asset_manager.h"
#include "base/image/image_format.h"
#include "hdr_test_series.h"
#include "veltrix/hdr/mtb.h"

namespace veltrix::hdr {
namespace {

using base::Image;

// One exposure of a seeded pattern; curves g(v) = ln((v + 1) / 256) per
// channel, built-in weights.
HDRParameters pattern_series(int count, int w, int h) {
  HDRParameters p;
  for (int k = 0; k < count; ++k) {
    Image<unsigned char> image(w, h, base::kImageFormatRGB, 256);
    // x counts samples, not pixels, so the channels of a pixel differ; k adds 13 levels from one
    // exposure to the next.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3 * w; ++x)
        image.data()[y * image.stride() + x] =
            static_cast<unsigned char>((x * 37 + y * 101 + (x * y) % 7 + k * 13) % 256);
    // A black pixel makes sure that the case of zero weight occurs in each image.
    image.data()[0] = image.data()[1] = image.data()[2] = 0;  // level 0
    p.images.push_back(std::move(image));
    // Exposure times are 0.5, 1, 1.5 and so on, stored as logarithms.
    p.log_exposures.push_back(std::log(0.5f * (k + 1)));
  }
  // Channel c is offset by c levels: level 0 gives ln(1/256), ln(2/256) and ln(3/256). With three
  // different curves, a merge that mixed up the channels would not match.
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < 3; ++c) p.response_curves[3 * v + c] = std::log((v + 1 + c) / 256.0f);
  // Level 0 weighs nothing, so a black pixel adds nothing to the merge.
  for (int z = 0; z < 256; ++z) p.weights[z] = static_cast<float>(z);
  p.intensity = 0.0f;
  p.contrast = 0.6f;
  p.light_adaptation = 0.8f;
  p.chromatic_adaptation = 0.0f;
  return p;
}

// With a single exposure the weight cancels out of the weighted mean, which leaves exp(g(v) - ln
// t) for each channel.
TEST(HDRMergeTest, SingleExposure) {
  HDRParameters p = pattern_series(1, 23, 9);
  Image<float> radiance;
  hdr_tbb_internal(p, {0}, {0}, &radiance);
  ASSERT_EQ(radiance.width(), 23);
  ASSERT_EQ(radiance.stride(), 256);
  const Image<unsigned char>& image = p.images[0];
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 23; ++x) {
      const unsigned char* rgb = image.data() + y * image.stride() + 3 * x;
      // The factors add up to 256, so white stays 255 after the shift. The result is cut off, not
      // rounded: rgb (4, 0, 0) gives 216 >> 8 = 0, and such a pixel has no weight although it is
      // not black.
      const int level = (54 * rgb[0] + 183 * rgb[1] + 19 * rgb[2]) >> 8;
      for (int c = 0; c < 3; ++c) {
        // stride() counts samples, not bytes, so it can be added to a float pointer directly.
        const float got = radiance.data()[y * radiance.stride() + 3 * x + c];
        const float want =
            level > 0 ? std::exp(p.response_curves[3 * rgb[c] + c] - p.log_exposures[0]) : 0.0f;
        // The tolerance is relative, 0.3 percent; where 0 is expected the result must be exactly
        // 0.
        EXPECT_NEAR(got, want, want * 3e-3f) << x << "," << y << " " << c;
      }
    }
}

TEST(HDRMergeTest, ShiftedExposureLeavesItsEdgeEmpty) {
  HDRParameters p = pattern_series(2, 16, 6);
  // The first exposure black: only the second, moved by (2, 0), contributes.
  std::memset(p.images[0].data(), 0, p.images[0].bytes());
  Image<float> radiance;
  hdr_tbb_internal(p, {0, 2}, {0, 0}, &radiance);
  for (int y = 0; y < 6; ++y) {
    // Moved right by 2, the second exposure has nothing for columns 0 and 1, which are the first 6
    // samples of a row. Column 5 takes its value from column 3.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(radiance.data()[y * radiance.stride() + i], 0.0f);
    EXPECT_GT(radiance.data()[y * radiance.stride() + 3 * 5], 0.0f);
  }
}

TEST(HDRPipelineTest, RefusesAnEmptySeries) {
  HDRParameters p = pattern_series(0, 4, 4);
  Image<unsigned char> tonemapped;
  Image<float> radiance, luminance;
  EXPECT_THROW(hdr_tbb(p, &tonemapped, &radiance, &luminance), std::runtime_error);
}

// Equal shapes and equal bytes in every row's pixels (not its padding).
template <typename T>
bool same_pixels(const Image<T>& a, const Image<T>& b) {
  // The loop below walks both images with the size of a, so unequal shapes must be ruled out first
  // to stay within b.
  if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels() ||
      a.stride() != b.stride())
    return false;
  // The comparison is by bits, so for floats 0.0 and -0.0 count as different.
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + y * a.stride(), b.data() + y * b.stride(),
                    sizeof(T) * a.width() * a.channels()) != 0)
      return false;
  return true;
}

class HDRSeriesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_series::load_test_series(); }
  base::AssetCache cache_{base::AssetManager::instance()};
};

TEST_F(HDRSeriesTest, FindsTheTrueShifts) {
  HDRTBBParameters p(cache_, "/workload/cpu/hdr/quillora-parameters.json");
  std::vector<int> dx, dy;
  align_exposures_tbb(p.images, &dx, &dy);
  const auto shifts = test_series::true_shifts();
  // Both vectors are indexed with the same k below, so a difference in length has to end the test
  // here.
  ASSERT_EQ(shifts.size(), dx.size());
  for (size_t k = 0; k < shifts.size(); ++k) {
    EXPECT_EQ(dx[k], shifts[k].first) << k;
    EXPECT_EQ(dy[k], shifts[k].second) << k;
  }
  // OpenCV's median threshold bitmaps without an exclusion band, neighbour
  // pairs accumulated the same way.
  const std::string script =
      "import cv2,json,sys\n"
      "d=sys.argv[1]+'/tree/cpu/hdr/exposure-%d.jpeg'\n"
      "n=len(json.load(open(sys.argv[1]+'/hdr-shifts.json'))['shifts'])\n"
      "g=[cv2.cvtColor(cv2.imread(d%k),cv2.COLOR_BGR2GRAY) for k in range(n)]\n"
      "a=cv2.createAlignMTB(4,0,False)\n"
      "x=y=0\n"
      "print(0,0)\n"
      "for k in range(1,n):\n"
      " s=a.calculateShift(g[k-1],g[k]);x+=int(s[0]);y+=int(s[1]);print(x,y)\n";
  // The shell receives the script inside double quotes, so the Python code must use single quotes
  // only. The series directory becomes sys.argv[1].
  FILE* python = popen(("/usr/bin/python3 -c \"" + script + "\" " VELTRIX_HDR_TEST_SERIES).c_str(), "r");
  ASSERT_NE(python, nullptr);
  // The script prints one "x y" line per exposure, starting with "0 0" for the first.
  for (size_t k = 0; k < dx.size(); ++k) {
    int x = 99, y = 99;
    ASSERT_EQ(std::fscanf(python, "%d %d", &x, &y), 2) << k;
    EXPECT_EQ(dx[k], x) << k;
    EXPECT_EQ(dy[k], y) << k;
  }
  EXPECT_EQ(pclose(python), 0);
}

// The range shift leaves 0 as the smallest sample, and the outputs do not
// depend on the thread count.
TEST_F(HDRSeriesTest, OneAndSixteenThreadsAgree) {
  HDRTBBParameters p(cache_, "/workload/cpu/hdr/quillora-parameters.json");
  Image<unsigned char> tonemapped[2];
  Image<float> radiance[2], luminance[2];
  int run = 0;
  for (int threads : {1, 16}) {
    // The arena limits how many threads can join the parallel loops started inside execute(), so
    // the same call runs once serially and once with up to 16.
    tbb::task_arena arena(threads);
    arena.execute([&] { hdr_tbb(p, &tonemapped[run], &radiance[run], &luminance[run]); });
    ++run;
  }
  ASSERT_EQ(tonemapped[0].width(), 200);
  ASSERT_EQ(tonemapped[0].height(), 150);
  EXPECT_TRUE(same_pixels(tonemapped[0], tonemapped[1]));
  EXPECT_TRUE(same_pixels(radiance[0], radiance[1]));
  EXPECT_TRUE(same_pixels(luminance[0], luminance[1]));
  float minimum = 1e30f;
  // 600 samples are 200 pixels of 3 channels; the padding behind them is left out.
  for (int y = 0; y < 150; ++y)
    for (int i = 0; i < 600; ++i) minimum = std::fmin(minimum, radiance[0].data()[y * radiance[0].stride() + i]);
  EXPECT_EQ(minimum, 0.0f);
}

// The merge and the tone mapping against a float64 reference of the same
// formulas (tests/veltrix/hdr/hdr_reference.py).
TEST_F(HDRSeriesTest, MatchesTheReference) {
  HDRTBBParameters p(cache_, "/workload/cpu/hdr/quillora-parameters.json");
  Image<unsigned char> tonemapped;
  Image<float> radiance, luminance;
  hdr_tbb(p, &tonemapped, &radiance, &luminance);
  const std::string dir = ::testing::TempDir();
  const std::string radiance_file = dir + "hdr-radiance.f32", bytes_file = dir + "hdr-bytes.u8";
  {
    // Rows are written without their padding, so the script reads plain packed arrays. The
    // enclosing block closes and flushes both streams before the script starts.
    std::ofstream r(radiance_file, std::ios::binary), b(bytes_file, std::ios::binary);
    for (int y = 0; y < radiance.height(); ++y) {
      r.write(reinterpret_cast<const char*>(radiance.data() + y * radiance.stride()),
              sizeof(float) * 3 * radiance.width());
      b.write(reinterpret_cast<const char*>(tonemapped.data() + y * tonemapped.stride()),
              3 * tonemapped.width());
    }
  }
  const std::string command = "/usr/bin/python3 " VELTRIX_HDR_REFERENCE " " VELTRIX_HDR_TEST_SERIES
                              " " + radiance_file + " " + bytes_file;
  FILE* python = popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr);
  char line[256] = {};
  // The result is kept rather than asserted, so that pclose() and the removal of the files happen
  // in any case.
  const bool said = std::fgets(line, sizeof line, python) != nullptr;
  // The script gives its verdict as exit status; the line it printed becomes the failure message.
  EXPECT_EQ(pclose(python), 0) << line;
  EXPECT_TRUE(said);
  std::remove(radiance_file.c_str());
  std::remove(bytes_file.c_str());
}

}  // namespace
}  // namespace veltrix::hdr
