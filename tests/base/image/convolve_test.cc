/*
 * Checks the convolution bodies in single precision: 2-D, separable, separable on a region, and on
 * planes of floats. Most tests loop over lists that pair a name with a body, so the portable, the
 * vector and the twin version face the same table. Where the rules differ, in rounding and in
 * not-a-number sums, the tests pin the difference instead of allowing a tolerance. Borders,
 * tiling, guard pages and refused arguments are covered for 8-bit images; the last group does the
 * same for planes, in place and out of place.
 */
#include "base/image/convolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/image/convolve_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

// The Advanced SIMD bodies on aarch64; elsewhere their twins, which compute
// the same bytes, so the tables below run on every build.
#if defined(__aarch64__)
namespace simd = base::neon;
#else
namespace simd = base::twin;
#endif

using base::Image;
using base::Rect;
using image_test::at;
using image_test::random_image;
using image_test::samples;

using Convolve2d = std::function<Image<unsigned char>(const Image<unsigned char>&, const float*,
                                                      int, int, float)>;
using Separable =
    std::function<Image<unsigned char>(const Image<unsigned char>&, const float*, int, float)>;
using Region = std::function<void(Image<unsigned char>&, const Rect&, const Image<unsigned char>&,
                                  const float*, int, float)>;

// The list is built once, on the first call, and then handed out by reference. Off aarch64 the
// entry called "neon" holds the twin, so a failure under that name does not always mean vector
// code.
const std::vector<std::pair<std::string, Convolve2d>>& bodies_2d() {
  static const std::vector<std::pair<std::string, Convolve2d>> bodies = {
      {"generic", base::generic::convolve},
      {"neon", simd::convolve},
      {"twin", base::twin::convolve}};
  return bodies;
}

// The names take part in the tests: NotANumberSumsByBody picks its expected byte by comparing with
// "generic".
const std::vector<std::pair<std::string, Separable>>& separable_bodies() {
  static const std::vector<std::pair<std::string, Separable>> bodies = {
      {"generic", base::generic::convolve_separable},
      {"neon", simd::convolve_separable},
      {"twin", base::twin::convolve_separable}};
  return bodies;
}

// Must keep the order of separable_bodies(): the tiling test takes the region body and the
// whole-image body by the same index and expects equal bytes.
const std::vector<std::pair<std::string, Region>>& region_bodies() {
  static const std::vector<std::pair<std::string, Region>> bodies = {
      {"generic", base::generic::convolve_separable_region},
      {"neon", simd::convolve_separable_region},
      {"twin", base::twin::convolve_separable_region}};
  return bodies;
}

// Four, three and one channel. The fast paths depend on the channel count, so the loops below need
// one format of each.
const base::ImageFormat kFormats[] = {base::kImageFormatRGBA, base::kImageFormatRGB,
                                      base::kImageFormatGrayscale};

// A kernel of n weights in [-1, 2) with every third weight zero, the first
// one included when `zero_first`.
std::vector<float> random_kernel(int n, uint32_t seed, bool zero_first) {
  // A local generator with a fixed seed gives a test the same kernel on each run, whatever ran
  // before it.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> weight(-1.0f, 2.0f);
  std::vector<float> k(n);
  // For n = 7 the zeros are at 2 and 5, or at 0, 3 and 6 with `zero_first`. A zero at the start is
  // a case of its own because the first product begins the sum.
  for (int i = 0; i < n; ++i) k[i] = (i % 3 == (zero_first ? 0 : 2)) ? 0.0f : weight(generator);
  return k;
}

TEST(ConvolveTest, SharpenTableOnEveryBodyAndLayout) {
  for (base::ImageFormat format : kFormats)
    for (const auto& [name, body] : bodies_2d()) {
      const Image<unsigned char> uniform =
          image_test::make_image(7, 6, format, 4, [](int, int, int) { return 77; });
      // Sharpening must not change a flat area: the weights add up to 1, and the border is a copy.
      EXPECT_EQ(samples(body(uniform, base::kSharpenKernel, 3, 3, 1)), samples(uniform)) << name;
      // The centre weight is 5: 40 becomes 200, while 100 would become 500 and clamps to 255.
      for (const auto& [value, centre] : {std::pair{100, 255}, std::pair{40, 200}}) {
        // The dot at (3, 2) lies far enough inside 7 x 6 for its four direct neighbours to be
        // computed pixels too, not copied border.
        const Image<unsigned char> dot = image_test::make_image(
            7, 6, format, 4, [&](int x, int y, int) { return x == 3 && y == 2 ? value : 0; });
        const Image<unsigned char> out = body(dot, base::kSharpenKernel, 3, 3, 1);
        for (int c = 0; c < dot.channels(); ++c) {
          EXPECT_EQ(at(out, 3, 2, c), centre) << name << " " << value;
          // The neighbours are black and see the dot through a negative weight, so their sums fall
          // below zero and must clamp to 0.
          EXPECT_EQ(at(out, 2, 2, c), 0) << name;
          EXPECT_EQ(at(out, 3, 1, c), 0) << name;
          EXPECT_EQ(at(out, 4, 2, c), 0) << name;
          EXPECT_EQ(at(out, 3, 3, c), 0) << name;
        }
      }
    }
}

TEST(ConvolveTest, TwoDimensionalBorderBandEqualsTheSource) {
  // 15 weights for a kernel 5 wide and 3 high.
  const std::vector<float> kernel = random_kernel(15, 3, false);
  for (base::ImageFormat format : kFormats)
    for (const auto& [name, body] : bodies_2d()) {
      const Image<unsigned char> src = random_image(19, 11, format, 8, 21);
      // 5 x 3: two columns and one row of border on each side.
      const Image<unsigned char> out = body(src, kernel.data(), 5, 3, 1.5f);
      EXPECT_EQ(out.stride(), src.stride());
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 19; ++x)
          if (y < 1 || y > 9 || x < 2 || x > 16) {
            for (int c = 0; c < src.channels(); ++c)
              ASSERT_EQ(at(out, x, y, c), at(src, x, y, c)) << name << " " << x << "," << y;
          }
      // The bands are copied with their row padding.
      EXPECT_EQ(out.data()[src.stride() - 1], src.data()[src.stride() - 1]) << name;
    }
}

TEST(ConvolveTest, AllBorderImagesAreCopiedWithoutTouchingOutside) {
  // Alignment 1 puts the last sample right before the guard page.
  struct Case {
    int width, height, kw, kh;
  };
  // In each case the kernel is larger than the image in at least one direction, so no pixel has a
  // full neighbourhood. {4, 9, 5, 3} is too narrow, {9, 2, 3, 3} too low, and {2, 2, 17, 17} both.
  const Case cases[] = {{1, 1, 3, 3}, {4, 9, 5, 3}, {9, 2, 3, 3}, {2, 2, 17, 17},
                        {3, 40, 7, 1}, {40, 3, 1, 7}, {6, 1, 1, 3}};
  // Weights of 1 without a division would brighten nearly any pixel, so a pixel that was filtered
  // by mistake would hardly match the source.
  const std::vector<float> kernel(17 * 17, 1.0f);
  for (base::ImageFormat format : kFormats)
    for (const Case& k : cases)
      for (const auto& [name, body] : bodies_2d()) {
        const Image<unsigned char> source = random_image(k.width, k.height, format, 1, 5);
        const image_test::GuardPageImage guarded(source);
        const Image<unsigned char> out = body(guarded, kernel.data(), k.kw, k.kh, 1);
        EXPECT_EQ(samples(out), samples(source)) << name << " " << k.width << "x" << k.height;
      }
}

TEST(ConvolveTest, SeparableBodiesReadNothingPastTheSource) {
  // Nine taps reach 4 samples to each side, more than the 3 rows and more than the smaller widths
  // can offer. The bodies must therefore make up samples on both sides without reading them.
  const std::vector<float> kernel = random_kernel(9, 2, false);
  for (base::ImageFormat format : kFormats)
    for (int width = 1; width <= 9; ++width)
      for (const auto& [name, body] : separable_bodies()) {
        const Image<unsigned char> source = random_image(width, 3, format, 1, width);
        const image_test::GuardPageImage guarded(source);
        // The guarded copy faults on a read past the end. Comparing it with the plain image shows
        // in addition that the result does not depend on what lies behind the buffer.
        EXPECT_EQ(samples(body(guarded, kernel.data(), 9, 1)),
                  samples(body(source, kernel.data(), 9, 1)))
            << name << " " << width;
      }
}

TEST(ConvolveTest, IdentityKernelsCopy) {
  // One tap has no neighbours and hence no border, so each pixel goes through the multiplication
  // and the conversion back to bytes unchanged.
  const float one = 1.0f;
  for (base::ImageFormat format : kFormats) {
    const Image<unsigned char> src = random_image(13, 5, format, 4, 8);
    for (const auto& [name, body] : bodies_2d())
      EXPECT_EQ(samples(body(src, &one, 1, 1, 1)), samples(src)) << name;
    for (const auto& [name, body] : separable_bodies())
      EXPECT_EQ(samples(body(src, &one, 1, 1)), samples(src)) << name;
  }
}

TEST(ConvolveTest, SeparableShiftAndPerPassScale) {
  // The weight on the last tap selects the following sample, so kernels are applied in the order
  // given and not mirrored.
  const float shift[3] = {0, 0, 1};
  const float ones[3] = {1, 1, 1};
  for (base::ImageFormat format : kFormats)
    for (const auto& [name, body] : separable_bodies()) {
      const Image<unsigned char> src = random_image(9, 7, format, 4, 2);
      // Both passes use the same kernel, so the image moves by one column and one row. At the far
      // edges the last column and row are repeated, hence the min() below.
      const Image<unsigned char> shifted = body(src, shift, 3, 1);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
          for (int c = 0; c < src.channels(); ++c)
            ASSERT_EQ(at(shifted, x, y, c), at(src, std::min(x + 1, 8), std::min(y + 1, 6), c))
                << name;
      // 3 x 3 mean: each pass divides by 3. 9 x 90 / 9 = 90, where one
      // division by 3 would give 255.
      const Image<unsigned char> flat =
          image_test::make_image(6, 5, format, 1, [](int, int, int) { return 90; });
      // One unit of tolerance, because 1 / 3 is not exact in binary and a result slightly below 90
      // is cut to 89.
      for (unsigned char v : samples(body(flat, ones, 3, 3))) ASSERT_NEAR(v, 90, 1) << name;
    }
}

TEST(ConvolveTest, SumsTruncateAndClamp) {
  // A 1 x 1 kernel of weight w on 100: one product, no border.
  struct Case {
    float weight;
    int expected;
  };
  // 254.99 is cut to 254 and 1.99 to 1, so nothing is rounded up. 256 and 300 clamp to 255, and
  // -50 clamps to 0.
  const Case cases[] = {{2.5499f, 254}, {2.56f, 255}, {-0.5f, 0}, {0.0199f, 1}, {3.0f, 255}};
  for (base::ImageFormat format : kFormats)
    for (const Case& k : cases)
      for (const auto& [name, body] : bodies_2d()) {
        const Image<unsigned char> src =
            image_test::make_image(5, 3, format, 1, [](int, int, int) { return 100; });
        for (unsigned char v : samples(body(src, &k.weight, 1, 1, 1)))
          ASSERT_EQ(v, k.expected) << name << " " << k.weight;
      }
}

TEST(ConvolveTest, RegionsThatTileTheImageGiveTheWholeImageResult) {
  const std::vector<float> kernel = random_kernel(7, 4, false);
  const std::vector<std::pair<std::string, Separable>>& whole = separable_bodies();
  for (base::ImageFormat format : kFormats)
    for (size_t b = 0; b < whole.size(); ++b) {
      const Image<unsigned char> src = random_image(23, 17, format, 4, 12);
      // The division by 1.3 is part of both calls, so the region bodies have to apply it per pass
      // just as the whole-image body does.
      const Image<unsigned char> expected = whole[b].second(src, kernel.data(), 7, 1.3f);
      // Prefilled, so that any byte the tiles miss shows.
      Image<unsigned char> dst = random_image(23, 17, format, 4, 13);
      const Image<unsigned char> before = dst;
      // Covers columns 5 to 13 and rows 4 to 9, away from each edge. Inside it the bytes must
      // equal the whole-image result, outside it the prefill.
      const Rect inner{5, 4, 9, 6};
      region_bodies()[b].second(dst, inner, src, kernel.data(), 7, 1.3f);
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
          const bool inside = x >= 5 && x < 14 && y >= 4 && y < 10;
          for (int c = 0; c < src.channels(); ++c)
            ASSERT_EQ(at(dst, x, y, c), at(inside ? expected : before, x, y, c))
                << whole[b].first << " " << x << "," << y;
        }
      // Tiles of 5 x 4 and their cut remainders cover the rest.
      for (int y = 0; y < 17; y += 4)
        for (int x = 0; x < 23; x += 5)
          region_bodies()[b].second(dst, Rect{x, y, std::min(5, 23 - x), std::min(4, 17 - y)}, src,
                                    kernel.data(), 7, 1.3f);
      EXPECT_EQ(samples(dst), samples(expected)) << whole[b].first;
      // Empty regions write nothing.
      Image<unsigned char> untouched = before;
      // A width of 0 is a valid request that does nothing, unlike a negative width, which the
      // misuse test expects to throw.
      region_bodies()[b].second(untouched, Rect{3, 3, 0, 5}, src, kernel.data(), 7, 1.3f);
      EXPECT_EQ(samples(untouched), samples(before));
    }
}

TEST(ConvolveTest, BinomialBlurKeepsEveryUniformValue) {
  // Results are cut and not rounded, so a sum that ends slightly below a whole number would lose
  // 1. Running through the 256 values shows that none of them does.
  for (int v = 0; v <= 255; ++v) {
    const Image<unsigned char> src =
        image_test::make_image(6, 5, base::kImageFormatRGBA, 4, [&](int, int, int) { return v; });
    ASSERT_EQ(samples(base::binomial_blur(src)), samples(src)) << v;
  }
}

// The fast bodies equal their twin bit for bit (in the aarch64 lane the
// real Advanced SIMD code; elsewhere the twin itself), and the twin's rule
// is not the portable one: some bytes differ.
TEST(ConvolveTest, FastBodiesEqualTheirTwinAndDifferFromThePortableRule) {
  // Guards the comparison itself: if the twin followed the portable rule, this count would stay at
  // 0.
  int differences = 0;
  for (int n = 1; n <= 9; n += 2)
    for (int kind = 0; kind < 3; ++kind)
      for (float scale : {1.0f, 2.7f}) {
        // Random weights with zeros (the first one zero in kind 1), or the
        // mean, whose sums lie on or next to whole numbers where the
        // rounding of the rules decides the byte.
        const bool zero_first = kind == 1;
        const std::vector<float> k =
            kind == 2 ? std::vector<float>(n, 1.0f / n) : random_kernel(n, 40 + n, zero_first);
        // Widths 1 to 20 one by one, then steps of 7 up to 69: 27, 34, 41 and so on. This varies
        // the remainder of a row without running each width.
        for (int width = 1; width <= 70; width += (width < 20 ? 1 : 7)) {
          const uint32_t seed = static_cast<uint32_t>(width * 31 + n);
          // Alignment 1 leaves no padding between the rows, so an access that runs past a row
          // lands on real samples of the next one.
          const Image<unsigned char> grey = random_image(width, 5, base::kImageFormatGrayscale, 1, seed);
          const Image<unsigned char> fast = simd::convolve_separable(grey, k.data(), n, scale);
          ASSERT_EQ(samples(fast), samples(base::twin::convolve_separable(grey, k.data(), n, scale)))
              << "grey " << width << " n " << n;
          const std::vector<unsigned char> portable =
              samples(base::generic::convolve_separable(grey, k.data(), n, scale));
          for (size_t i = 0; i < portable.size(); ++i) differences += samples(fast)[i] != portable[i];
          Image<unsigned char> fast_grey = grey, twin_grey = grey;
          // Starts a quarter in and ends at the right edge, on rows 1 to 3 of 5. For width 70 or
          // less the start column also shifts the row against the vector length.
          const Rect grey_region{width / 4, 1, width - width / 4, 3};
          simd::convolve_separable_region(fast_grey, grey_region, grey, k.data(), n, scale);
          base::twin::convolve_separable_region(twin_grey, grey_region, grey, k.data(), n, scale);
          ASSERT_EQ(samples(fast_grey), samples(twin_grey)) << "grey region " << width;
          // The wide images serve the grey path, which packs the most columns into a vector. RGBA
          // stops at width 34 to keep the loops short.
          if (width > 40) continue;
          const Image<unsigned char> rgba = random_image(width, 6, base::kImageFormatRGBA, 1, seed);
          ASSERT_EQ(samples(simd::convolve_separable(rgba, k.data(), n, scale)),
                    samples(base::twin::convolve_separable(rgba, k.data(), n, scale)))
              << "rgba " << width << " n " << n;
          // The 2-D kernel has n columns and 3 rows. When the image is narrower than n the result
          // is a copy in both bodies, and the comparison still has to hold.
          const std::vector<float> k2d =
              kind == 2 ? std::vector<float>(n * 3, 1.0f / (n * 3)) : random_kernel(n * 3, 50 + n, zero_first);
          const Image<unsigned char> fast2d = simd::convolve(rgba, k2d.data(), n, 3, scale);
          ASSERT_EQ(samples(fast2d), samples(base::twin::convolve(rgba, k2d.data(), n, 3, scale)))
              << "2-D " << width << " n " << n;
          const std::vector<unsigned char> portable2d =
              samples(base::generic::convolve(rgba, k2d.data(), n, 3, scale));
          for (size_t i = 0; i < portable2d.size(); ++i)
            differences += samples(fast2d)[i] != portable2d[i];
          // Both start from the source, so a byte written outside the region by one body alone
          // makes the images differ.
          Image<unsigned char> fast_region = rgba, twin_region = rgba;
          const Rect region{width / 3, 1, width - width / 3, 4};
          simd::convolve_separable_region(fast_region, region, rgba, k.data(), n, scale);
          base::twin::convolve_separable_region(twin_region, region, rgba, k.data(), n, scale);
          ASSERT_EQ(samples(fast_region), samples(twin_region)) << "region " << width;
        }
      }
  EXPECT_GT(differences, 0);
}

TEST(ConvolveTest, RowPassesFollowTheirRules) {
  // Four taps: the pairs differ in which product is rounded on its own, so
  // the two rules give different floats here.
  const float k[5] = {0.1f, 0.7f, 0.3f, 0.9f, 0.6f};
  // 36 output pixels and 5 taps need 36 + 4 = 40 input pixels of 4 floats. The 16 floats on top,
  // here and in the outputs, are spare room past the data that is compared.
  std::vector<float> padded(4 * 40 + 16);
  std::mt19937 generator(3);
  for (float& v : padded) v = static_cast<float>(generator() % 256);
  std::vector<float> fast(4 * 36 + 16), twin(4 * 36 + 16), portable(4 * 36 + 16);
  // The row passes expect a row that is already padded, and they do not pad it themselves. The
  // portable pass takes its arguments in another order, with the width and the channel count last.
  simd::convolve_row_rgba(fast.data(), 36, padded.data(), k, 5, true, 0.37f);
  base::twin::convolve_row_rgba(twin.data(), 36, padded.data(), k, 5, true, 0.37f);
  base::generic::convolve_row(portable.data(), padded.data(), k, 5, true, 0.37f, 36, 4);
  int differences = 0;
  for (int i = 0; i < 4 * 36; ++i) {
    // Exact equality of floats is intended: a difference in the last bit here could change a byte
    // after the conversion.
    ASSERT_EQ(fast[i], twin[i]) << i;
    double exact = 0;
    // Taps are 4 floats apart, so each channel is summed on its own. Output pixel 0 reads input
    // pixels 0 to 4, which means that the padding alone decides where the kernel is centred.
    for (int e = 0; e < 5; ++e) exact += double(k[e]) * padded[i + 4 * e];
    // The portable pass is measured against a sum in double precision. The tolerance allows for
    // float rounding, but not for a lost tap or factor.
    ASSERT_NEAR(portable[i], exact * 0.37f, 1e-3) << i;
    differences += portable[i] != twin[i];
  }
  EXPECT_GT(differences, 0);
}

TEST(ConvolveTest, NotANumberSumsByBody) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float kernel[3] = {0.5f, nan, 0.5f};
  struct Case {
    base::ImageFormat format;
    int fast;  // byte of the neon and twin bodies
  };
  // For RGBA the fast bodies turn NaN into 0. Grey gives 255 in the fast bodies as well, and RGB
  // gives 255 because it runs through the portable body.
  for (const Case& k : {Case{base::kImageFormatRGBA, 0}, Case{base::kImageFormatGrayscale, 255},
                        Case{base::kImageFormatRGB, 255}}) {
    const Image<unsigned char> src = random_image(9, 4, k.format, 1, 6);
    for (const auto& [name, body] : separable_bodies())
      for (unsigned char v : samples(body(src, kernel, 3, 1)))
        ASSERT_EQ(v, name == "generic" ? 255 : k.fast) << name;
  }
  // 2-D scale 0: an infinite factor, so zero sums become not-a-number.
  const Image<unsigned char> black =
      image_test::make_image(5, 5, base::kImageFormatRGBA, 1, [](int, int, int) { return 0; });
  const float one = 1.0f;
  // With black pixels each product is zero times infinity. The two bodies end at opposite ends of
  // the range, so callers cannot rely on one byte for a scale of 0.
  EXPECT_EQ(at(base::generic::convolve(black, &one, 1, 1, 0), 2, 2, 0), 255);
  EXPECT_EQ(at(simd::convolve(black, &one, 1, 1, 0), 2, 2, 0), 0);
}

TEST(ConvolveTest, ChannelCountsWithoutAFastBodyTakeThePortableOne) {
  const std::vector<float> k = random_kernel(9, 8, false);
  // RGB falls back in all three forms, grey only in the 2-D one. That is why the separable and
  // region loops below leave grey out.
  const Image<unsigned char> rgb = random_image(21, 9, base::kImageFormatRGB, 4, 30);
  const Image<unsigned char> grey = random_image(21, 9, base::kImageFormatGrayscale, 4, 31);
  for (const auto& [name, body] : bodies_2d()) {
    EXPECT_EQ(samples(body(rgb, k.data(), 3, 3, 1.1f)),
              samples(base::generic::convolve(rgb, k.data(), 3, 3, 1.1f))) << name;
    EXPECT_EQ(samples(body(grey, k.data(), 3, 3, 1.1f)),
              samples(base::generic::convolve(grey, k.data(), 3, 3, 1.1f))) << name;
  }
  for (const auto& [name, body] : separable_bodies())
    EXPECT_EQ(samples(body(rgb, k.data(), 9, 1.1f)),
              samples(base::generic::convolve_separable(rgb, k.data(), 9, 1.1f))) << name;
  for (const auto& [name, body] : region_bodies()) {
    // Both destinations begin as the source, and the region stays clear of each edge, so stray
    // writes would show on any side.
    Image<unsigned char> out = rgb, expected = rgb;
    body(out, Rect{2, 3, 11, 4}, rgb, k.data(), 9, 1.1f);
    base::generic::convolve_separable_region(expected, Rect{2, 3, 11, 4}, rgb, k.data(), 9, 1.1f);
    EXPECT_EQ(samples(out), samples(expected)) << name;
  }
}

TEST(ConvolveTest, MisuseFailsBeforeAnythingIsWritten) {
  const std::vector<float> k(25, 0.04f);
  const Image<unsigned char> src = random_image(8, 6, base::kImageFormatRGBA, 4, 3);
  const Image<unsigned char> grey = random_image(8, 6, base::kImageFormatGrayscale, 4, 3);
  for (const auto& [name, body] : bodies_2d())
    for (const auto& [kw, kh] : {std::pair{3, 2}, std::pair{3, 0}, std::pair{0, 3}, std::pair{3, -1}})
      EXPECT_THROW(body(src, k.data(), kw, kh, 1), base::CheckException) << name << kw << kh;
  for (const auto& [name, body] : separable_bodies())
    for (int n : {0, 2, 4, -1, -3})
      EXPECT_THROW(body(src, k.data(), n, 1), base::CheckException) << name << n;
  for (const auto& [name, body] : region_bodies()) {
    Image<unsigned char> dst = random_image(8, 6, base::kImageFormatRGBA, 4, 4);
    const Image<unsigned char> before = dst;
    Image<unsigned char> small = random_image(4, 6, base::kImageFormatRGBA, 4, 4);
    // Length 4 with a valid region, so only the kernel check can throw.
    EXPECT_THROW(body(dst, Rect{0, 0, 8, 6}, src, k.data(), 4, 1), base::CheckException);
    // In turn: a negative origin, rows up to 4 + 3 = 7 of 6, columns up to 6 + 3 = 9 of 8, and a
    // negative width.
    for (const Rect& r : {Rect{-1, 0, 3, 3}, Rect{0, 4, 3, 3}, Rect{6, 0, 3, 1}, Rect{0, 0, -1, 2}})
      EXPECT_THROW(body(dst, r, src, k.data(), 3, 1), base::CheckException) << name;
    // The region fits the source, which is 8 wide, but 2 + 4 = 6 exceeds the 4 columns of this
    // destination. Both images have to contain it.
    EXPECT_THROW(body(small, Rect{2, 0, 4, 2}, src, k.data(), 3, 1), base::CheckException) << name;
    // The region and the kernel are valid here, but four channels cannot be filled from one.
    EXPECT_THROW(body(dst, Rect{0, 0, 2, 2}, grey, k.data(), 3, 1), base::CheckException) << name;
    // Compared after the last refusal, so a partial write by any of the earlier calls would be
    // found too.
    EXPECT_EQ(samples(dst), samples(before)) << name;
  }
}

TEST(ConvolveTest, EmptyImagesGiveEmptyResults) {
  const float k[3] = {1, 2, 1};
  for (base::ImageFormat format : kFormats) {
    // No columns but 4 rows: the separable result has to keep the height, although there is no
    // sample to filter.
    const Image<unsigned char> empty(0, 4, format, 4);
    for (const auto& [name, body] : bodies_2d()) EXPECT_EQ(body(empty, k, 3, 1, 1).width(), 0);
    for (const auto& [name, body] : separable_bodies()) {
      const Image<unsigned char> out = body(empty, k, 3, 1);
      EXPECT_EQ(out.width(), 0);
      EXPECT_EQ(out.height(), 4);
    }
  }
}

// Float planes ---------------------------------------------------------------

std::vector<float> random_plane(int rows, int columns, uint32_t seed) {
  // The values go well beyond 0..255 on both sides, because planes are not clamped to the byte
  // range.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-300.0f, 600.0f);
  // One factor is widened before the multiplication, so the product is formed in size_t and not in
  // int.
  std::vector<float> plane(static_cast<size_t>(rows) * columns);
  for (float& v : plane) v = value(generator);
  return plane;
}

using PlaneBody = void (*)(float*, int, int, const float*, int, float*, float);

TEST(ConvolveFloatPlaneTest, InPlaceEqualsOutOfPlaceAndTheTwin) {
  // The public entry, the vector body, the twin and the portable body, in this order. The
  // comparisons at the end go by index.
  const PlaneBody bodies[] = {base::convolve_float_plane, simd::convolve_float_plane,
                              base::twin::convolve_float_plane,
                              base::generic::convolve_float_plane};
  struct Case {
    int rows, columns, n;
  };
  // Some planes are smaller than the kernel: 3 x 2 with 7 taps, 1 x 1 with 3, and 6 rows under 51
  // taps. There, samples beyond the edge make up a large part of the sum.
  for (const Case& c : {Case{9, 13, 5}, Case{3, 2, 7}, Case{1, 1, 3}, Case{17, 64, 9},
                        Case{6, 71, 51}})
    for (float factor : {1.0f, 0.5f}) {
      // The first weight is zero for lengths 3, 7 and 51 and random for 5 and 9, so both starts
      // occur without another loop.
      const std::vector<float> k = random_kernel(c.n, 60 + c.n, c.n % 4 == 3);
      const std::vector<float> plane = random_plane(c.rows, c.columns, c.n);
      std::vector<std::vector<float>> results;
      for (PlaneBody body : bodies) {
        std::vector<float> in_place = plane, input = plane;
        // Five marker values follow the plane. They show whether a body that works in groups
        // writes beyond the last column of the last row.
        std::vector<float> out(plane.size() + 5, 12345.0f);
        // A null output means in place: the plane is both source and result, so the body must not
        // read a sample it has already overwritten.
        body(in_place.data(), c.rows, c.columns, k.data(), c.n, nullptr, factor);
        body(input.data(), c.rows, c.columns, k.data(), c.n, out.data(), factor);
        // With a separate output the input must stay as it was, even though the parameter is not
        // const.
        EXPECT_EQ(input, plane);
        // Exactly one value per column and row; nothing past the plane.
        for (size_t i = plane.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 12345.0f);
        // The markers are cut off first, or the two vectors would differ in length.
        out.resize(plane.size());
        EXPECT_EQ(in_place, out) << c.rows << "x" << c.columns;
        results.push_back(out);
      }
      // The entry, the vector body and the twin have to agree to the last bit. The portable body
      // is only held against itself, in place against out of place, since it may round
      // differently.
      EXPECT_EQ(results[0], results[1]);
      EXPECT_EQ(results[1], results[2]);
    }
}

TEST(ConvolveFloatPlaneTest, OneTapAndShortKernels) {
  // Values from -300 to 600 and a weight of 3: results far outside 0..255
  // come back unclamped.
  const std::vector<float> plane = random_plane(4, 7, 9);
  for (float k0 : {0.5f, 3.0f, 0.0f})
    for (float factor : {1.0f, 2.0f}) {
      std::vector<float> out(plane.size());
      // The cast is needed because the function can also work in place. Since an output is passed,
      // the plane is only read, as the test above checks.
      base::convolve_float_plane(const_cast<float*>(plane.data()), 4, 7, &k0, 1, out.data(),
                                 factor);
      for (size_t i = 0; i < plane.size(); ++i) {
        const float s = factor == 1.0f ? 1.0f : factor;
        // With one tap, each of the two passes multiplies by the weight and then by the factor.
        // 100 with weight 3 and factor 2 becomes 600 and then 3600. The brackets follow that
        // order, because the comparison is exact and another grouping could round differently.
        ASSERT_EQ(out[i], s * (k0 * (s * (k0 * plane[i])))) << k0;
      }
    }
  // (0, 1, 0) copies; fewer rows and columns than the half length repeat
  // the edges.
  const float pick[3] = {0, 1, 0};
  std::vector<float> copy = plane;
  base::convolve_float_plane(copy.data(), 4, 7, pick, 3, nullptr, 1);
  EXPECT_EQ(copy, plane);
  // The only weight is 3 samples ahead of the centre, beyond the edge of a 2 x 2 plane from any
  // position, so each pass takes the last sample. {1, 2, 3, 4} becomes {2, 2, 4, 4} along the rows
  // and {4, 4, 4, 4} along the columns.
  const float last[7] = {0, 0, 0, 0, 0, 0, 1};
  std::vector<float> tiny = {1, 2, 3, 4};  // 2 x 2
  base::convolve_float_plane(tiny.data(), 2, 2, last, 7, nullptr, 1);
  EXPECT_EQ(tiny, (std::vector<float>{4, 4, 4, 4}));
}

TEST(ConvolveFloatPlaneTest, MisuseLeavesThePlaneUntouched) {
  std::vector<float> plane = random_plane(3, 3, 1);
  const std::vector<float> before = plane;
  const float k[4] = {1, 1, 1, 1};
  // Even, zero and negative lengths are refused, as in the image bodies.
  for (int n : {0, 2, 4, -5})
    EXPECT_THROW(base::convolve_float_plane(plane.data(), 3, 3, k, n, nullptr, 1),
                 base::CheckException);
  // A plane with no rows, or with a negative number of columns, is not an error: the call returns
  // without touching the data.
  base::convolve_float_plane(plane.data(), 0, 3, k, 3, nullptr, 1);
  base::convolve_float_plane(plane.data(), 3, -1, k, 3, nullptr, 1);
  EXPECT_EQ(plane, before);
}

}  // namespace
