/*
 * Compares several bodies of the same image statistics with each other and with values worked out
 * by hand. Small images come from a formula or a seeded generator, go through the dispatching
 * function in base, the portable reference and the twin bodies, and the results must agree. The
 * NEON bodies are compiled in for aarch64 only, and those that need an optional CPU feature are
 * called behind a run-time test. Medians and bins must match exactly, while the stretch bodies may
 * differ from the reference by a small rounding error.
 */
#include "base/image/histogram.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/histogram_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using image_test::at;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

// The row is as wide as the list is long, so an empty list gives an image 0 wide and 1 high, which
// the median must accept.
Image<unsigned char> grey_row(const std::vector<int>& values) {
  return make_image(static_cast<int>(values.size()), 1, base::kImageFormatGrayscale, 1,
                    [&](int x, int, int) { return values[x]; });
}

// The expected values fit one rule: the smallest value whose cumulative count reaches the pixel
// count halved and rounded down. For 0, 100, 200, 200 the half is 2, and the count reaches 2 at
// 100. For the single 77 the half is 0, which bin 0 already satisfies with a count of 0, so the
// median is 0 and not 77. The empty row ends the same way.
TEST(HistogramTest, MedianTable) {
  struct Case {
    std::vector<int> samples;
    int median;
  };
  std::vector<int> halves(8, 15);
  halves.insert(halves.end(), 8, 200);
  const Case cases[] = {{{0, 0, 200, 200}, 0},
                        {{0, 100, 200, 200}, 100},
                        {halves, 15},
                        {{77}, 0},
                        {{}, 0}};
  for (const Case& k : cases) {
    const Image<unsigned char> image = grey_row(k.samples);
    EXPECT_EQ(base::histogram_median(image), k.median) << k.samples.size();
    EXPECT_EQ(base::histogram_median_reference(image), k.median) << k.samples.size();
    EXPECT_EQ(base::twin::histogram_median_dotprod(image), k.median) << k.samples.size();
#if defined(__aarch64__)
    // Being built for aarch64 does not guarantee the dot-product instructions, so the CPU is asked
    // before this body runs.
    if (base::has_armv8_dotprod())
      EXPECT_EQ(base::neondot::histogram_median(image), k.median) << k.samples.size();
#endif
  }
}

// The counting median against the histogram's, on noise, on narrow value
// ranges (every bucket and level boundary) and with the last row ending
// the buffer (rows not a multiple of 16 wide read no byte past it).
TEST(HistogramTest, CountingMedianEqualsThePortableMedian) {
  for (int width : {1, 5, 15, 16, 17, 33, 64}) {
    for (int range : {256, 40, 3}) {
      Image<unsigned char> source =
          random_image(width, 7, base::kImageFormatGrayscale, 1, 50 + width);
      // With range 3 the samples are 239, 240 and 241, on both sides of 240, which is 15 * 16. The
      // other ranges start at 0, and range 256 leaves the noise unchanged.
      const int offset = range == 3 ? 239 : 0;
      for (size_t i = 0; i < source.bytes(); ++i)
        source.data()[i] = static_cast<unsigned char>(source.data()[i] % range + offset);
      // The guarded copy ends right at an inaccessible page, so a body that loads 16 bytes at the
      // end of a 5 wide last row faults instead of quietly passing.
      const image_test::GuardPageImage image(source);
      const int expected = base::histogram_median_reference(source);
      SCOPED_TRACE(::testing::Message() << width << " wide, range " << range);
      EXPECT_EQ(base::twin::histogram_median_dotprod(image), expected);
      EXPECT_EQ(base::histogram_median(image), expected);
#if defined(__aarch64__)
      if (base::has_armv8_dotprod()) EXPECT_EQ(base::neondot::histogram_median(image), expected);
#endif
    }
  }
}

// Equal red, green and blue must give a luma of exactly that value, so the 5 * 3 pixels land in
// bin 131. The cumulative count is 0 at 130 and 15 at 255, which leaves no room for counts in
// other bins. An alpha of 9 counted by mistake would show up at 130.
TEST(HistogramTest, LumaOfGreyAndCumulativeCounts) {
  for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
    const Image<unsigned char> image =
        make_image(5, 3, format, 1, [](int, int, int c) { return c == 3 ? 9 : 131; });
    const std::vector<int> bins = base::histogram(image);
    EXPECT_EQ(bins[131], 15);
    EXPECT_EQ(base::cumulative_histogram(image)[130], 0);
    EXPECT_EQ(base::cumulative_histogram(image)[255], 15);
  }
  // An image without pixels still gives 256 bins of zero, not an empty vector.
  EXPECT_EQ(base::histogram(Image<unsigned char>(0, 4, base::kImageFormatRGBA, 1)),
            std::vector<int>(256, 0));
}

TEST(HistogramTest, ParallelEqualsSerialAndPaddingIsNotCounted) {
  for (int width : {0, 1, 3, 4, 7, 33}) {
    for (int height : {0, 1, 17}) {
      // Random padding bytes: counting them would change the bins.
      const Image<unsigned char> image = random_image(
          width, height, base::kImageFormatGrayscale, 16, 1000 + width * 31 + height);
      const std::vector<int> serial = base::histogram(image);
      int total = 0;
      for (int count : serial) total += count;
      // At width 3 a row is padded to 16 bytes, so counting the padding would give 16 per row
      // instead of 3.
      EXPECT_EQ(total, width * height);
      EXPECT_EQ(base::histogram_tbb(image), serial) << width << "x" << height;
    }
  }
}

TEST(HistogramTest, UnsupportedLayoutsFailAChecks) {
  // An image without a layout (no channels) is the one here that has
  // neither 1, 3 nor 4 channels.
  const Image<unsigned char> none;
  EXPECT_THROW(base::histogram(none), base::CheckException);
  const Image<unsigned char> grey = random_image(3, 2, base::kImageFormatGrayscale, 1, 4);
  // Equalisation refuses a single channel, and both stretch functions refuse three channels. The
  // tests below give them RGBA.
  EXPECT_THROW(base::equalize_histogram(grey), base::CheckException);
  const Image<unsigned char> rgb = random_image(3, 2, base::kImageFormatRGB, 1, 4);
  EXPECT_THROW(base::stretch_levels(rgb), base::CheckException);
  EXPECT_THROW(base::stretch_levels_reference(rgb), base::CheckException);
}

TEST(HistogramTest, EqualisationSetsAlphaOpaque) {
  const Image<unsigned char> src = make_image(
      9, 2, base::kImageFormatRGBA, 4, [](int x, int, int c) { return c == 3 ? 7 : x * 20; });
  const Image<unsigned char> dst = base::equalize_histogram(src);
  ASSERT_EQ(dst.format(), base::kImageFormatRGBA);
  // The source alpha is 7, so 255 shows that equalisation overwrites alpha. The stretch differs:
  // it carries alpha through unchanged.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(at(dst, x, 1, 3), 255);
  // Grey x * 20 equalised over bins 1..255: the brightest grey reaches 255.
  EXPECT_EQ(at(dst, 8, 0, 0), 255);
}

using Stretch = Image<unsigned char> (*)(const Image<unsigned char>&);
// One signature lets the tests below run the same expectations over each body. The neonfp16 body
// stays out of the table because it may be called only after has_armv8_fp16() says yes.
const Stretch kStretches[] = {base::stretch_levels, base::stretch_levels_reference,
                              base::twin::stretch_levels, base::twin::stretch_levels_fp16,
#if defined(__aarch64__)
                              base::neon::stretch_levels
#endif
};

// Each pixel is 40, 41, 42, 43, so the lowest and highest luma coincide and there is no range to
// divide by. The expected result is the source itself. The comparison spans bytes(), so the 52
// padding bytes after each 12-byte row must be copied too.
TEST(HistogramTest, StretchOfOneLumaIsAnExactCopy) {
  const Image<unsigned char> src =
      make_image(3, 2, base::kImageFormatRGBA, 64, [](int, int, int c) { return 40 + c; });
  for (Stretch stretch : kStretches) {
    const Image<unsigned char> dst = stretch(src);
    EXPECT_EQ(dst.stride(), src.stride());
    EXPECT_EQ(dst.alignment(), src.alignment());
    EXPECT_EQ(std::vector<unsigned char>(dst.data(), dst.data() + dst.bytes()),
              std::vector<unsigned char>(src.data(), src.data() + src.bytes()));
  }
}

TEST(HistogramTest, StretchMapsTheLumaRangeToFullScale) {
  // Grey 50 and 200 alternate over 11 pixels: one group of eight and a tail.
  const Image<unsigned char> src = make_image(
      11, 2, base::kImageFormatRGBA, 1,
      [](int x, int, int c) { return c == 3 ? 10 + x : (x % 2 ? 200 : 50); });
  for (Stretch stretch : kStretches) {
    const Image<unsigned char> dst = stretch(src);
    for (int x = 0; x < 11; ++x) {
      // The range 50 to 200 is spread over 0 to 255, so its two ends must land exactly on 0 and
      // 255. Looking at row 1 also shows that the work goes beyond the first row.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(at(dst, x, 1, c), x % 2 ? 255 : 0) << x;
      EXPECT_EQ(at(dst, x, 1, 3), 10 + x);
    }
  }
}

// Widths 1 to 20 cover rows with no, one and two full groups of eight, with the possible tails.
TEST(HistogramTest, FastStretchEqualsItsTwinAndNearlyThePortableBody) {
  for (int width = 1; width <= 20; ++width) {
    const Image<unsigned char> src =
        random_image(width, 3, base::kImageFormatRGBA, 4, 300 + width);
    const Image<unsigned char> neon = base::twin::stretch_levels(src);
    const Image<unsigned char> half = base::twin::stretch_levels_fp16(src);
#if defined(__aarch64__)
    uint8_t neon_min = 0, neon_max = 0, twin_min = 0, twin_max = 0;
    // The return value and both limits are compared, so the two bodies must agree on the range
    // before their stretched pixels are compared.
    EXPECT_EQ(base::neon::luma_range(src, neon_min, neon_max),
              base::twin::luma_range(src, twin_min, twin_max));
    EXPECT_EQ(neon_min, twin_min);
    EXPECT_EQ(neon_max, twin_max);
    EXPECT_EQ(samples(base::neon::stretch_levels(src)), samples(neon)) << width;
    if (base::has_armv8_fp16())
      EXPECT_EQ(samples(base::neonfp16::stretch_levels(src)), samples(half)) << width;
#endif
    // The dispatching function must give the fp16 result where the CPU has that feature and the
    // other result elsewhere, so its output may differ slightly between machines.
    EXPECT_EQ(samples(base::stretch_levels(src)),
              samples(base::has_armv8_fp16() ? half : neon))
        << width;
    const std::vector<unsigned char> a = samples(neon), b = samples(half);
    const std::vector<unsigned char> p = samples(base::stretch_levels_reference(src));
    for (size_t i = 0; i < a.size(); ++i) {
      // The ASSERT form leaves the test at the first bad sample instead of reporting each one. The
      // fp16 body is allowed an error of 3, the other body only 1.
      ASSERT_NEAR(a[i], p[i], 1) << width << " " << i;
      ASSERT_NEAR(b[i], p[i], 3) << width << " " << i;
    }
  }
}

}  // namespace
