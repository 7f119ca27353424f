/*
 * Checks the Gaussian kernel first and then the blurs built on it: the portable one, the one that
 * picks a body for the processor, the region variants and the parallel one. The chain of
 * comparisons starts at fixed numbers for the kernel, goes on to direct calls of the convolution
 * bodies, and ends with the parallel blur, which must equal the single-threaded one byte for byte.
 * The remaining tests cover the shape of the destination, blurring in place, the floating-point
 * control register and sigmas without a kernel.
 */
#include "base/image/gaussian_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/fpcr.h"
#include "base/image/convolve_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using base::Rect;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

TEST(GaussianKernelTest, TapsAndWeights) {
  struct Case {
    float sigma;
    int radius, kept;
  };
  // The radius is 4 sigma, and taps lighter than the cut-off are dropped at both ends. For sigma 2
  // the radius is 8, giving 17 taps; the weight at distance 6 is 0.0022 and stays, the one at
  // distance 7 is about 0.0004 and goes, which leaves 13.
  for (const Case& c : {Case{0.5f, 2, 3}, Case{1, 4, 7}, Case{2, 8, 13}, Case{3, 12, 19}}) {
    EXPECT_EQ(base::gaussian_kernel_radius(c.sigma), c.radius);
    EXPECT_EQ(base::gaussian_kernel(c.sigma, 0.001f).size(), static_cast<size_t>(c.kept));
    EXPECT_EQ(base::gaussian_kernel(c.sigma, 0).size(), static_cast<size_t>(2 * c.radius + 1));
  }
  const std::vector<float> k = base::gaussian_kernel(2, 0.001f);
  const double expected[7] = {0.002216, 0.008764, 0.026996, 0.06476, 0.120987, 0.176036, 0.199475};
  double sum = 0;
  for (int i = 0; i < 13; ++i) {
    // Only the first half and the centre are listed; tap 8 is compared with entry 12 - 8 = 4.
    EXPECT_NEAR(k[i], expected[i < 7 ? i : 12 - i], 1e-6) << i;
    EXPECT_EQ(k[i], k[12 - i]);
    sum += k[i];
  }
  // The weights are not scaled up again after the cut, so the sum stays about 0.001 below 1. The
  // uniform-image test below depends on this.
  EXPECT_NEAR(sum, 0.99899, 1e-5);
  EXPECT_TRUE(base::gaussian_kernel(0, 0.001f).empty());
  EXPECT_TRUE(base::gaussian_kernel(std::numeric_limits<float>::quiet_NaN(), 0.001f).empty());
  // The kernel function throws for a negative sigma, whereas the blur functions treat it as no
  // blur, as the last test shows.
  EXPECT_THROW(base::gaussian_kernel(-1, 0.001f), std::length_error);
}

TEST(GaussianBlurTest, SeparableBlurLowersEveryUniformValueByOne) {
  for (int v = 0; v <= 255; ++v) {
    const Image<unsigned char> src =
        make_image(9, 7, base::kImageFormatRGBA, 4, [=](int, int, int) { return v; });
    // Two passes with weights summing to 0.99899 turn 100 into about 99.8, and the fraction is cut
    // off, giving 99. Cutting after each pass would lose two levels. The image is narrower than
    // the 13 taps, so each row also relies on the border handling to supply the uniform value.
    for (unsigned char out : samples(base::gaussian_blur_separable(src, 2)))
      ASSERT_EQ(out, v == 0 ? 0 : v - 1) << v;
  }
}

// gaussian_blur takes the body of the processor; three channels the
// portable one everywhere.
TEST(GaussianBlurTest, BlurTakesTheBodyOfTheProcessor) {
  using Separable =
      Image<unsigned char> (*)(const Image<unsigned char>&, const float*, int, float);
#if defined(__aarch64__)
  // The order matters, since a processor with SVE may have half precision too: the first match
  // must be the one that the blur itself prefers.
  const Separable expected = base::has_armv8_sve()    ? base::sve::convolve_separable
                             : base::has_armv8_fp16() ? base::neonfp16::convolve_separable
                                                      : base::neon::convolve_separable;
#else
  const Separable expected = base::twin::convolve_separable;
#endif
  const std::vector<float> k = base::gaussian_kernel(1.5f, 0.001f);
  for (base::ImageFormat format :
       {base::kImageFormatRGBA, base::kImageFormatRGB, base::kImageFormatGrayscale}) {
    const Image<unsigned char> src = random_image(41, 23, format, 8, 4);
    const Image<unsigned char> blurred = base::gaussian_blur(src, 1.5f);
    // The expected body gets the same kernel, with the cut-off 0.001, because a different number
    // of taps would change the pixels.
    EXPECT_EQ(samples(blurred), samples(expected(src, k.data(), static_cast<int>(k.size()), 1)));
    EXPECT_EQ(samples(base::gaussian_blur_separable(src, 1.5f)),
              samples(base::generic::convolve_separable(src, k.data(), k.size(), 1)));
    if (format == base::kImageFormatRGB) {
      EXPECT_EQ(samples(blurred), samples(base::gaussian_blur_separable(src, 1.5f)));
    }
    // A region receives the whole-image pixels inside it and nothing else.
    Image<unsigned char> region = src, reference = src;
    // The rectangle is x, y, width, height, so it covers columns 5 to 24 and rows 3 to 13. Both
    // destinations start as copies of the source, which makes a write outside it visible.
    const Rect r{5, 3, 20, 11};
    base::gaussian_blur_region(src, region, k, r);
    base::gaussian_blur_region_reference(src, reference, k, r);
    const Image<unsigned char> portable = base::gaussian_blur_separable(src, 1.5f);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 41; ++x)
        for (int c = 0; c < src.channels(); ++c) {
          const bool inside = x >= 5 && x < 25 && y >= 3 && y < 14;
          ASSERT_EQ(image_test::at(region, x, y, c),
                    image_test::at(inside ? blurred : src, x, y, c));
          // The reference variant uses the portable body, so inside the rectangle it is compared
          // with the separable blur and not with the processor's.
          ASSERT_EQ(image_test::at(reference, x, y, c),
                    image_test::at(inside ? portable : src, x, y, c));
        }
  }
}

// Tiles of 256 x 256 and the remainders join without seams.
TEST(GaussianBlurTest, ParallelBlurEqualsTheWholeImageBlur) {
  struct Case {
    int width, height;
    base::ImageFormat format;
  };
  // The sizes sit around the tile edge: 255 is one short of a tile, 257 one over, and 513 one over
  // two tiles, so very thin remainders occur in both directions.
  for (const Case& c : {Case{1, 1, base::kImageFormatRGBA}, Case{255, 257, base::kImageFormatRGBA},
                        Case{513, 300, base::kImageFormatGrayscale},
                        Case{300, 40, base::kImageFormatRGB}}) {
    const Image<unsigned char> src = random_image(c.width, c.height, c.format, 16, c.width);
    const Image<unsigned char> parallel = base::gaussian_blur_tbb(src, 2);
    EXPECT_EQ(parallel.alignment(), 16);
    EXPECT_EQ(samples(parallel), samples(base::gaussian_blur(src, 2))) << c.width;
  }
}

TEST(GaussianBlurTest, ParallelBlurDestinationShape) {
  const Image<unsigned char> src = random_image(40, 30, base::kImageFormatRGBA, 8, 9);
  // Same shape: buffer and format field kept.
  Image<unsigned char> dst(40, 30, base::kImageFormatBGRA, 8);
  const unsigned char* buffer = dst.data();
  base::gaussian_blur_tbb(dst, src, 2);
  EXPECT_EQ(dst.data(), buffer);
  // The shape test looks at the channel count and not at the format, so a BGRA destination accepts
  // the blurred RGBA bytes and keeps its own label.
  EXPECT_EQ(dst.format(), base::kImageFormatBGRA);
  EXPECT_EQ(samples(dst), samples(base::gaussian_blur(src, 2)));
  // Another alignment: re-created in the source's shape.
  Image<unsigned char> other(40, 30, base::kImageFormatRGBA, 4);
  base::gaussian_blur_tbb(other, src, 2);
  // A row of 40 x 4 = 160 bytes needs no padding at alignment 4 or 8, so the alignment itself is
  // compared and not just the stride.
  EXPECT_EQ(other.alignment(), 8);
  EXPECT_EQ(samples(other), samples(dst));
  // An empty source only reshapes.
  Image<unsigned char> reshaped(5, 5, base::kImageFormatRGBA, 4);
  // There is nothing to blur, but the destination must still take over the width of 0, the height
  // of 7 and the single channel.
  base::gaussian_blur_tbb(reshaped, Image<unsigned char>(0, 7, base::kImageFormatGrayscale, 4), 2);
  EXPECT_EQ(reshaped.width(), 0);
  EXPECT_EQ(reshaped.height(), 7);
  EXPECT_EQ(reshaped.channels(), 1);
}

TEST(GaussianBlurTest, ParallelBlurRestoresTheControlRegister) {
  const uint64_t before = base::get_fpcr();
#if defined(__aarch64__)
  // Flipping the bit instead of setting it gives a value that differs from the current one
  // whatever the state was.
  const uint64_t changed = before ^ (uint64_t{1} << 24);  // FPCR flush-to-zero
#else
  const uint64_t changed = before ^ (uint64_t{1} << 15);  // MXCSR flush-to-zero
#endif
  base::set_fpcr(changed);
  // Read back, since the register need not keep every bit that was written to it.
  const uint64_t expected = base::get_fpcr();
  base::gaussian_blur_tbb(random_image(300, 20, base::kImageFormatGrayscale, 4, 1), 2);
  EXPECT_EQ(base::get_fpcr(), expected);
  // Later tests in the same process would otherwise run with the flipped flush-to-zero mode.
  base::set_fpcr(before);
}

// A blur into its own source goes through a new image: tiles never read
// pixels that other tiles have already blurred.
TEST(GaussianBlurTest, ParallelBlurIntoItsOwnSource) {
  Image<unsigned char> image = random_image(600, 30, base::kImageFormatGrayscale, 4, 2);
  // Computed before the call below, which overwrites its own input. The 19 taps for sigma 3 reach
  // 9 columns into a neighbouring tile, and 600 columns span several tiles.
  const Image<unsigned char> expected = base::gaussian_blur(image, 3);
  base::gaussian_blur_tbb(image, image, 3);
  EXPECT_EQ(samples(image), samples(expected));
}

// A sigma that gives no usable kernel means no blur.
TEST(GaussianBlurTest, NoBlurForSigmaWithoutAKernel) {
  const Image<unsigned char> src = random_image(17, 9, base::kImageFormatRGBA, 4, 3);
  for (float sigma : {0.0f, -1.0f, -1e9f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(), 1000.0f}) {
    EXPECT_EQ(samples(base::gaussian_blur(src, sigma)), samples(src)) << sigma;
    EXPECT_EQ(samples(base::gaussian_blur_separable(src, sigma)), samples(src)) << sigma;
    // Starts out empty, so even without a blur the call has to give it the source's shape and copy
    // the pixels.
    Image<unsigned char> dst;
    base::gaussian_blur_tbb(dst, src, sigma);
    EXPECT_EQ(samples(dst), samples(src)) << sigma;
  }
}

}  // namespace
