// The half-precision and SVE convolution bodies, their scalar twins and the
// entries that choose among the bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/convolve.h"
#include "base/image/convolve_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using base::Rect;
using image_test::at;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

using Convolve2d = Image<unsigned char> (*)(const Image<unsigned char>&, const float*, int, int,
                                            float);
using Separable = Image<unsigned char> (*)(const Image<unsigned char>&, const float*, int, float);
using Region = void (*)(Image<unsigned char>&, const Rect&, const Image<unsigned char>&,
                        const float*, int, float);

// One half-precision family: its bodies (real on aarch64 when the processor
// has the extension), and their twins.
struct Family {
  // Used in failure messages and as the key for family().
  std::string name;
  // False when the processor lacks the extension. The tests must skip such a family before calling
  // its bodies, because their instructions would not execute.
  bool runs;
  // Each body stands beside the scalar twin that must give the same bytes. The two share one
  // function type, so a test can loop over the pair.
  Convolve2d convolve, twin_convolve;
  Separable separable, twin_separable;
  Region region, twin_region;
};

// Pairs each body with its twin, one entry per family. The aarch64 bodies are named only inside
// the conditional, so other platforms need no declaration of them. Since `runs` is decided here at
// run time, one binary serves processors with and without the extensions.
std::vector<Family> families() {
#if defined(__aarch64__)
  std::vector<Family> all = {
      {"fp16", base::has_armv8_fp16(), base::neonfp16::convolve, base::twin::convolve_fp16,
       base::neonfp16::convolve_separable, base::twin::convolve_separable_fp16,
       base::neonfp16::convolve_separable_region, base::twin::convolve_separable_region_fp16},
      {"sve", base::has_armv8_sve(), base::sve::convolve, base::twin::convolve_sve,
       base::sve::convolve_separable, base::twin::convolve_separable_sve,
       base::sve::convolve_separable_region, base::twin::convolve_separable_region_sve}};
#else
  // No such bodies here: the twins stand in, so their tables still run.
  std::vector<Family> all = {
      {"fp16", true, base::twin::convolve_fp16, base::twin::convolve_fp16,
       base::twin::convolve_separable_fp16, base::twin::convolve_separable_fp16,
       base::twin::convolve_separable_region_fp16, base::twin::convolve_separable_region_fp16},
      {"sve", true, base::twin::convolve_sve, base::twin::convolve_sve,
       base::twin::convolve_separable_sve, base::twin::convolve_separable_sve,
       base::twin::convolve_separable_region_sve, base::twin::convolve_separable_region_sve}};
#endif
  return all;
}

// Returns a copy, because the vector from families() is a temporary that is gone once the loop
// ends. An unknown name throws, so a misspelt table entry fails the test instead of skipping it.
Family family(const std::string& name) {
  for (const Family& f : families())
    if (f.name == name) return f;
  throw std::logic_error(name);
}

// Weights in [-1, 2) with every third one zero, the first one included when
// `zero_first`.
std::vector<float> random_kernel(int n, uint32_t seed, bool zero_first) {
  // The fixed seed makes a failure repeatable. The standard leaves the algorithm of the float
  // distribution open, so weights can differ between libraries; the tests therefore compare bodies
  // with each other and do not store expected bytes.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> weight(-1.0f, 2.0f);
  std::vector<float> k(n);
  // For n = 5 the zeros fall on index 2, or on 0 and 3 with `zero_first`. With n = 1 and
  // `zero_first` the whole kernel is zero, which is also a valid input.
  for (int i = 0; i < n; ++i) k[i] = (i % 3 == (zero_first ? 0 : 2)) ? 0.0f : weight(generator);
  return k;
}

Image<unsigned char> uniform(int width, int height, base::ImageFormat format, int value) {
  return make_image(width, height, format, 4, [=](int, int, int) { return value; });
}

// Under the emulator the real bodies run at the lane's vector length; every
// length must give the twin's bytes. Rows of every length around a vector
// (RGBA and grey) and kernels with zero weights, a zero first one among them.
TEST(ConvolveHalfTest, BodiesEqualTheirTwinsAndDifferFromThePortableRule) {
  for (const Family& f : families()) {
    if (!f.runs) continue;
    // Counts the bytes in which the family departs from the portable body, over all sizes below.
    // Without this count the test would also pass if both functions merely forwarded to the
    // portable one.
    int differences = 0;
    for (int n : {1, 3, 5, 9, 13})
      for (int kind = 0; kind < 3; ++kind)
        for (float scale : {1.0f, 2.7f}) {
          // Kind 0 has random weights with a nonzero first one, kind 1 starts with a zero, and
          // kind 2 is the plain mean, whose sums lie close to whole numbers where rounding decides
          // the byte.
          const std::vector<float> k =
              kind == 2 ? std::vector<float>(n, 1.0f / n) : random_kernel(n, 70 + n, kind == 1);
          // One-byte pixels fill a vector with many columns, so the grey widths go up to 128; the
          // RGBA list below needs only a quarter of that.
          for (int width : {1, 4, 8, 120, 121, 128}) {
            const Image<unsigned char> grey =
                random_image(width, 4, base::kImageFormatGrayscale, 1, width * 7 + n);
            const Image<unsigned char> fast = f.separable(grey, k.data(), n, scale);
            ASSERT_EQ(samples(fast), samples(f.twin_separable(grey, k.data(), n, scale)))
                << f.name << " grey " << width << " n " << n;
            const std::vector<unsigned char> portable =
                samples(base::generic::convolve_separable(grey, k.data(), n, scale));
            for (size_t i = 0; i < portable.size(); ++i) differences += samples(fast)[i] != portable[i];
            // Both destinations start as the same copy, and the whole images are compared
            // afterwards. A byte written outside the region by just one of the two would show as
            // well.
            Image<unsigned char> real = grey, twin = grey;
            // The region reaches the right edge and leaves the first and last of the 4 rows out.
            // For width 121 it starts at column 30 and is 91 wide.
            const Rect region{width / 4, 1, width - width / 4, 2};
            f.region(real, region, grey, k.data(), n, scale);
            f.twin_region(twin, region, grey, k.data(), n, scale);
            ASSERT_EQ(samples(real), samples(twin)) << f.name << " grey region " << width;
          }
          for (int width : {1, 2, 30, 31, 32, 33}) {
            const Image<unsigned char> rgba =
                random_image(width, 5, base::kImageFormatRGBA, 1, width * 11 + n);
            ASSERT_EQ(samples(f.separable(rgba, k.data(), n, scale)),
                      samples(f.twin_separable(rgba, k.data(), n, scale)))
                << f.name << " rgba " << width << " n " << n;
            // The 2-D kernel is n wide and 3 high, so the mean weight is 1 / (3n). On images
            // narrower than n no pixel has its full neighbourhood, and both bodies have to return
            // the copied source.
            const std::vector<float> k2d = kind == 2 ? std::vector<float>(n * 3, 1.0f / (n * 3))
                                                     : random_kernel(n * 3, 90 + n, kind == 1);
            const Image<unsigned char> fast2d = f.convolve(rgba, k2d.data(), n, 3, scale);
            ASSERT_EQ(samples(fast2d), samples(f.twin_convolve(rgba, k2d.data(), n, 3, scale)))
                << f.name << " 2-D " << width << " n " << n;
            const std::vector<unsigned char> portable2d =
                samples(base::generic::convolve(rgba, k2d.data(), n, 3, scale));
            for (size_t i = 0; i < portable2d.size(); ++i)
              differences += samples(fast2d)[i] != portable2d[i];
            Image<unsigned char> real = rgba, twin = rgba;
            // Rows 1 to 3 of 5, from a third of the width to the right edge, so the row filter
            // starts away from column 0 whenever the image is at least 3 wide.
            const Rect region{width / 3, 1, width - width / 3, 3};
            f.region(real, region, rgba, k.data(), n, scale);
            f.twin_region(twin, region, rgba, k.data(), n, scale);
            ASSERT_EQ(samples(real), samples(twin)) << f.name << " rgba region " << width;
          }
        }
    // One differing byte is enough: how many there are depends on the weights, which are not fixed
    // across libraries.
    EXPECT_GT(differences, 0) << f.name;
  }
}

// The rounding examples: a 17 x 17 box over 289 loses its running sum to
// binary16 spacing or overflows it; a 1 x 1 weight over 11 meets the
// binary16 reciprocal; 3 x 3 over 9 on 255 rounds 2295 up to 2296.
TEST(ConvolveHalfTest, RoundingExamples) {
  // `interior` is the byte expected from the body and its twin, `portable` the one from the
  // generic body with the same kernel.
  struct Case {
    std::string family;
    int size;
    float scale;
    int value, interior, portable;
  };
  // One array serves each size: a kernel of size 3 reads its first 9 weights, one of size 1 the
  // first.
  const std::vector<float> ones(17 * 17, 1.0f);
  // The largest finite binary16 number is 65504. A value of 200 sums to 57800, which fits, but
  // from 32768 on the spacing is 32, so adding 200 adds less than it should and 194 comes out. A
  // value of 240 would sum to 69360, so the sum becomes infinite and clamps to 255.
  for (const Case& c : {Case{"fp16", 17, 289, 230, 226, 230}, Case{"fp16", 17, 289, 255, 255, 255},
                        Case{"sve", 17, 289, 200, 194, 200}, Case{"sve", 17, 289, 240, 255, 240},
                        Case{"sve", 1, 11, 11, 0, 1}, Case{"sve", 1, 11, 22, 1, 2},
                        Case{"sve", 3, 9, 255, 255, 255}}) {
    const Family f = family(c.family);
    if (!f.runs) continue;
    // A 17 x 17 kernel leaves a border of 8, so in 19 x 18 pixels only columns 8 to 10 and rows 8
    // to 9 are computed. Pixel (9, 9) is one of them; a border pixel would just show the source
    // value.
    const Image<unsigned char> src = uniform(19, 18, base::kImageFormatRGBA, c.value);
    for (Convolve2d body : {f.convolve, f.twin_convolve})
      EXPECT_EQ(at(body(src, ones.data(), c.size, c.size, c.scale), 9, 9, 2), c.interior)
          << c.family << " " << c.value;
    EXPECT_EQ(at(base::generic::convolve(src, ones.data(), c.size, c.size, c.scale), 9, 9, 2),
              c.portable);
  }
}

TEST(ConvolveHalfTest, ExactKernelsKeepTheSource) {
  const float identity[3] = {0, 1, 0}, binomial[3] = {1, 2, 1}, one = 1;
  for (const Family& f : families()) {
    if (!f.runs) continue;
    for (base::ImageFormat format : {base::kImageFormatRGBA, base::kImageFormatGrayscale}) {
      const Image<unsigned char> src = random_image(37, 6, format, 4, 5);
      // The first weight is zero, so this also shows that a zero start does not disturb the sum.
      EXPECT_EQ(samples(f.separable(src, identity, 3, 1)), samples(src)) << f.name;
      EXPECT_EQ(samples(f.separable(src, &one, 1, 1)), samples(src)) << f.name;
      const Image<unsigned char> flat = uniform(37, 6, format, 201);
      // The scale divides in each pass. 201 * (1 + 2 + 1) = 804 is a whole number below 2048 and
      // thus exact in binary16, and dividing by 4 is exact too, so 201 comes back after both
      // passes.
      EXPECT_EQ(samples(f.separable(flat, binomial, 3, 4)), samples(flat)) << f.name;
    }
    const Image<unsigned char> rgba = random_image(23, 9, base::kImageFormatRGBA, 4, 6);
    EXPECT_EQ(samples(f.convolve(rgba, &one, 1, 1, 1)), samples(rgba)) << f.name;
    // Sharpen's sums are small integers: exact in binary16.
    EXPECT_EQ(samples(f.convolve(rgba, base::kSharpenKernel, 3, 3, 1)),
              samples(base::generic::convolve(rgba, base::kSharpenKernel, 3, 3, 1)))
        << f.name;
  }
}

TEST(ConvolveHalfTest, NotANumberNegativeAndInfiniteSums) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN sits on the centre tap, so it enters the sum of each pixel, edges included.
  const float with_nan[3] = {0.5f, nan, 0.5f};
  const std::vector<float> negative(9, -0.5f);
  const float one = 1;
  for (const Family& f : families()) {
    if (!f.runs) continue;
    for (base::ImageFormat format : {base::kImageFormatRGBA, base::kImageFormatGrayscale})
      for (unsigned char v :
           samples(f.separable(random_image(9, 4, format, 1, 2), with_nan, 3, 1)))
        ASSERT_EQ(v, 0) << f.name;
    const Image<unsigned char> src = random_image(8, 7, base::kImageFormatRGBA, 4, 8);
    // Nine weights of -0.5 make each sum zero or less, so computed pixels clamp to 0 and do not
    // wrap around.
    const Image<unsigned char> out = f.convolve(src, negative.data(), 3, 3, 1);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 4; ++c) {
          // A 3 x 3 kernel has a border one pixel wide, and those pixels are copied from the
          // source unfiltered.
          const bool border = x == 0 || y == 0 || x == 7 || y == 6;
          ASSERT_EQ(at(out, x, y, c), border ? at(src, x, y, c) : 0) << f.name;
        }
    // Scale 0: an infinite reciprocal; zero times infinity is not a number.
    const Image<unsigned char> dots = make_image(
        5, 5, base::kImageFormatRGBA, 4, [](int x, int, int) { return x == 2 ? 9 : 0; });
    const Image<unsigned char> scaled = f.convolve(dots, &one, 1, 1, 0);
    // Column 2 holds 9, so 9 times infinity clamps to 255; its neighbour holds 0 and takes the NaN
    // path to 0. The 1 x 1 kernel has no border, so both pixels really are computed.
    EXPECT_EQ(at(scaled, 2, 1, 0), 255) << f.name;
    EXPECT_EQ(at(scaled, 1, 1, 0), 0) << f.name;
  }
}

TEST(ConvolveHalfTest, RegionTilesJoinToTheSeparableResult) {
  const std::vector<float> k = {0.05f, 0.2f, 0.5f, 0.2f, 0.05f};
  for (const Family& f : families()) {
    if (!f.runs) continue;
    for (base::ImageFormat format : {base::kImageFormatRGBA, base::kImageFormatGrayscale}) {
      const Image<unsigned char> src = random_image(29, 17, format, 8, 12);
      const Image<unsigned char> whole = f.separable(src, k.data(), 5, 1);
      // Filled with other random bytes than the source, so a gap between tiles cannot pass for a
      // result.
      Image<unsigned char> tiled = random_image(29, 17, format, 8, 13);
      // Tiles of 10 x 6 leave a last column 9 wide and a last row 5 high. Five taps reach 2 pixels
      // past a tile, so at the seams a region has to read its neighbours from `src` and not from
      // the tiles already written.
      for (int y = 0; y < 17; y += 6)
        for (int x = 0; x < 29; x += 10)
          f.region(tiled, Rect{x, y, std::min(10, 29 - x), std::min(6, 17 - y)}, src, k.data(), 5,
                   1);
      EXPECT_EQ(samples(tiled), samples(whole)) << f.name;
    }
  }
}

TEST(ConvolveHalfTest, OtherChannelCountsTakeThePortableBody) {
  const std::vector<float> k = random_kernel(9, 3, false);
  // RGB has no fast path in any of the three forms. Grey has one in the separable forms but not in
  // the 2-D one, which is why it appears only there.
  const Image<unsigned char> rgb = random_image(21, 9, base::kImageFormatRGB, 4, 30);
  const Image<unsigned char> grey = random_image(21, 9, base::kImageFormatGrayscale, 4, 31);
  for (const Family& f : families()) {
    if (!f.runs) continue;
    EXPECT_EQ(samples(f.convolve(rgb, k.data(), 3, 3, 1.1f)),
              samples(base::generic::convolve(rgb, k.data(), 3, 3, 1.1f)));
    EXPECT_EQ(samples(f.convolve(grey, k.data(), 3, 3, 1.1f)),
              samples(base::generic::convolve(grey, k.data(), 3, 3, 1.1f)));
    EXPECT_EQ(samples(f.separable(rgb, k.data(), 9, 1.1f)),
              samples(base::generic::convolve_separable(rgb, k.data(), 9, 1.1f)));
    // Both outputs start as the source, so the comparison also covers the pixels outside the
    // region.
    Image<unsigned char> out = rgb, expected = rgb;
    f.region(out, Rect{2, 3, 11, 4}, rgb, k.data(), 9, 1.1f);
    base::generic::convolve_separable_region(expected, Rect{2, 3, 11, 4}, rgb, k.data(), 9, 1.1f);
    EXPECT_EQ(samples(out), samples(expected));
  }
}

// Kernel lengths the row schedule cannot place fail before anything is
// written; a 17 x 17 kernel on an 8-row image is all border (a copy), not a
// read past the last row.
TEST(ConvolveHalfTest, MisuseAndSmallImages) {
  const std::vector<float> k(17 * 17, 1.0f / 289);
  const Image<unsigned char> src = random_image(20, 8, base::kImageFormatRGBA, 4, 3);
  for (const Family& f : families()) {
    if (!f.runs) continue;
    // A kernel needs a centre tap, so its length must be odd and positive.
    for (int n : {0, 2, -1})
      EXPECT_THROW(f.separable(src, k.data(), n, 1), base::CheckException) << f.name << n;
    // The height of a 2-D kernel is checked as well: 3 wide is valid, 4 high is not.
    EXPECT_THROW(f.convolve(src, k.data(), 3, 4, 1), base::CheckException) << f.name;
    Image<unsigned char> dst = src;
    // 15 + 6 = 21 columns in an image of 20. A region that leaves the image is refused and not
    // clipped, and the destination stays as it was.
    EXPECT_THROW(f.region(dst, Rect{15, 0, 6, 2}, src, k.data(), 3, 1), base::CheckException);
    EXPECT_EQ(samples(dst), samples(src));
    // The guard page turns a read past the last row into a fault, so the next two calls check the
    // reads as well as the bytes.
    const image_test::GuardPageImage guarded(src);
    EXPECT_EQ(samples(f.convolve(guarded, k.data(), 17, 17, 1)), samples(src)) << f.name;
    // Here 17 taps are longer than the 8 rows. The expected bytes come from the twin on the
    // unguarded source.
    EXPECT_EQ(samples(f.separable(guarded, k.data(), 17, 1)),
              samples(f.twin_separable(src, k.data(), 17, 1))) << f.name;
  }
}

// The entries take the SVE body, else the half-precision one, else the
// Advanced SIMD one, whatever processor model the test runs on; the twins
// off Arm.
TEST(ConvolveEntriesTest, EntriesTakeTheBodyOfTheProcessor) {
#if defined(__aarch64__)
  // The order of the tests matters: a processor with both extensions must get the SVE body.
  const Separable separable = base::has_armv8_sve()    ? base::sve::convolve_separable
                              : base::has_armv8_fp16() ? base::neonfp16::convolve_separable
                                                       : base::neon::convolve_separable;
  const Convolve2d convolve = base::has_armv8_sve()    ? base::sve::convolve
                              : base::has_armv8_fp16() ? base::neonfp16::convolve
                                                       : base::neon::convolve;
  const Region region = base::has_armv8_sve()    ? base::sve::convolve_separable_region
                        : base::has_armv8_fp16() ? base::neonfp16::convolve_separable_region
                                                 : base::neon::convolve_separable_region;
#else
  // Off aarch64 the entries must give the bytes of the single-precision twin, not those of the
  // half-precision ones.
  const Separable separable = base::twin::convolve_separable;
  const Convolve2d convolve = base::twin::convolve;
  const Region region = base::twin::convolve_separable_region;
#endif
  const std::vector<float> k = random_kernel(7, 17, false);
  for (base::ImageFormat format :
       {base::kImageFormatRGBA, base::kImageFormatRGB, base::kImageFormatGrayscale}) {
    const Image<unsigned char> src = random_image(33, 11, format, 4, 21);
    // The entry is compared by its bytes, not by its address. The three formats matter because the
    // bodies treat channel counts differently.
    EXPECT_EQ(samples(base::convolve_separable(src, k.data(), 7, 1.3f)),
              samples(separable(src, k.data(), 7, 1.3f)));
    // A 7 x 1 kernel has a border of 3 columns on each side and no border rows.
    EXPECT_EQ(samples(base::convolve(src, k.data(), 7, 1, 1.3f)),
              samples(convolve(src, k.data(), 7, 1, 1.3f)));
    Image<unsigned char> out = src, expected = src;
    // Starting from copies of the source shows that the entry, like the body it selects, leaves
    // the same pixels outside the region alone.
    base::convolve_separable_region(out, Rect{3, 2, 20, 5}, src, k.data(), 7, 1.3f);
    region(expected, Rect{3, 2, 20, 5}, src, k.data(), 7, 1.3f);
    EXPECT_EQ(samples(out), samples(expected));
    // Sharpen: the portable bytes on every processor.
    EXPECT_EQ(samples(base::sharpen(src)),
              samples(base::generic::convolve(src, base::kSharpenKernel, 3, 3, 1)));
  }
  const Image<unsigned char> dot = make_image(
      5, 5, base::kImageFormatRGBA, 4, [](int x, int y, int) { return x == 2 && y == 2 ? 100 : 0; });
  const Image<unsigned char> sharp = base::sharpen(dot);
  // The centre weight multiplies 100 beyond 255 and clamps. The pixel to its left has only the
  // negative weight on the dot, so its sum is below zero and clamps to 0.
  EXPECT_EQ(at(sharp, 2, 2, 1), 255);
  EXPECT_EQ(at(sharp, 1, 2, 1), 0);
}

}  // namespace
