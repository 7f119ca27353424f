/*
 * Checks the two steps that turn a floating-point RGB image into an 8-bit one. The luminance step
 * sizes and fills a one-channel image and gathers statistics; the tone mapping step takes the RGB
 * image, that luminance image and the same statistics, so it has to run second. Mostly uniform
 * images are used, which keeps the expected values simple enough to compute in the test.
 */
#include "veltrix/hdr/color.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/image/image_format.h"
#include "veltrix/check_exception.h"
#include "veltrix/hdr/fast_math.h"

namespace veltrix::hdr {
namespace {

using base::Image;

Image<float> uniform(int w, int h, float r, float g, float b) {
  Image<float> image(w, h, base::kImageFormatRGB, 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are aligned to 256 and may be padded, so a row starts at a multiple of the stride,
      // counted in samples, and not at 3 * w * y.
      float* p = image.data() + y * image.stride() + 3 * x;
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  return image;
}

// The starting values matter: min and max are narrowed from what the caller passes in, not reset
// by the luminance step.
struct Stats {
  float means[3] = {0, 0, 0};
  float min = 256.0f, max = -256.0f, sum = 0.0f;
};

TEST(ColorTest, LuminanceOfAUniformImage) {
  // 300 lies above the starting minimum of 256, so for that image min is expected to stay at 256
  // while max rises to 300.
  for (float v : {0.5f, 300.0f}) {
    Image<float> rgb = uniform(37, 5, v, v, v), luminance;
    Stats s;
    rgb_to_luminance_tbb(&rgb, &luminance, s.means, &s.min, &s.max, &s.sum);
    ASSERT_EQ(luminance.width(), 37);
    EXPECT_EQ(luminance.channels(), 1);
    EXPECT_EQ(luminance.alignment(), 256);
    EXPECT_NEAR(luminance.data()[4 * luminance.stride() + 36], v, v * 1e-6f);
    EXPECT_NEAR(s.min, std::fmin(v, 256.0f), v * 1e-6f);
    EXPECT_NEAR(s.max, v, v * 1e-6f);
    // Despite its name, sum comes back on the scale of one pixel: the 185 pixels of value v give
    // v, not 185 v.
    EXPECT_NEAR(s.sum, v, v * 1e-5f);
    for (float m : s.means) EXPECT_NEAR(m, v, v * 1e-5f);
  }
}

TEST(ColorTest, EmptyImage) {
  Image<float> rgb = uniform(16, 0, 1, 1, 1), luminance;
  Image<unsigned char> out;
  Stats s;
  rgb_to_luminance_tbb(&rgb, &luminance, s.means, &s.min, &s.max, &s.sum);
  EXPECT_EQ(luminance.height(), 0);
  colour_hdr_to_sdr_tbb(&rgb, &luminance, 0.0f, 0.6f, 0.8f, 0.0f, s.means, &s.min, &s.max,
                        &s.sum, &out);
  EXPECT_EQ(out.width(), 16);
  EXPECT_EQ(out.height(), 0);
}

// With full chromatic and light adaptation A = I, so a channel maps to
// 255 I / (I + (k I)^contrast).
TEST(ColorTest, ToneMapping) {
  Image<float> rgb = uniform(19, 3, 0.5f, 2.0f, 9.0f), luminance;
  rgb.data()[0] = 0.0f;  // 0 / 0 gives 0
  Stats s;
  rgb_to_luminance_tbb(&rgb, &luminance, s.means, &s.min, &s.max, &s.sum);
  Image<unsigned char> out;
  const float k = std::exp(-0.3f);
  colour_hdr_to_sdr_tbb(&rgb, &luminance, 0.3f, 0.7f, 1.0f, 1.0f, s.means, &s.min, &s.max,
                        &s.sum, &out);
  ASSERT_EQ(out.format(), base::kImageFormatRGB);
  EXPECT_EQ(out.alignment(), 256);
  EXPECT_EQ(out.data()[0], 0);
  const float values[] = {0.5f, 2.0f, 9.0f};
  // Pixels 15 and 16 lie on either side of a step of sixteen and 18 is the last. The second row is
  // read because the first holds the zeroed sample.
  for (int x : {1, 15, 16, 18}) {
    for (int c = 0; c < 3; ++c) {
      const float i = values[c];
      const int expected = static_cast<int>(255.0f * i / (i + std::pow(k * i, 0.7f)));
      EXPECT_NEAR(out.data()[out.stride() + 3 * x + c], expected, 1) << x << " " << c;
    }
  }
  Image<float> grey(4, 4, base::kImageFormatGrayscale, 256);
  EXPECT_THROW(colour_hdr_to_sdr_tbb(&grey, &luminance, 0, 1, 1, 1, s.means, &s.min, &s.max,
                                     &s.sum, &out),
               CheckException);
}

// A contrast of -1 is replaced by 0.3 + 0.7 ratio^1.4 of the luminance range.
TEST(ColorTest, AutomaticContrast) {
  Image<float> rgb = uniform(20, 2, 1.0f, 1.0f, 1.0f), luminance;
  // The luminance has to vary, since equal extremes would make the divisor of the ratio zero. Here
  // it is ln 19.01 - ln 0.01, about 7.55.
  for (int x = 0; x < 20; ++x)
    for (int c = 0; c < 3; ++c) rgb.data()[3 * x + c] = 0.01f + x;  // first row varies
  Stats s;
  rgb_to_luminance_tbb(&rgb, &luminance, s.means, &s.min, &s.max, &s.sum);
  const float ratio = (std::log(s.max) - std::log(s.sum)) / (std::log(s.max) - std::log(s.min));
  const float contrast = 0.3f + 0.7f * std::pow(ratio, 1.4f);
  Image<unsigned char> automatic, explicit_contrast;
  // Both calls get pointers to statistics, so each has its own copy and starts from the same
  // values.
  Stats a = s, b = s;
  colour_hdr_to_sdr_tbb(&rgb, &luminance, 0.0f, -1.0f, 0.8f, 0.0f, a.means, &a.min, &a.max,
                        &a.sum, &automatic);
  colour_hdr_to_sdr_tbb(&rgb, &luminance, 0.0f, contrast, 0.8f, 0.0f, b.means, &b.min, &b.max,
                        &b.sum, &explicit_contrast);
  int differing = 0;
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 60; ++i) {
      const int d = automatic.data()[y * automatic.stride() + i] -
                    explicit_contrast.data()[y * explicit_contrast.stride() + i];
      EXPECT_LE(std::abs(d), 1);
      differing += d != 0;
    }
  // The contrast computed here may round differently from the one derived inside the call, which
  // can tip a truncated byte to its neighbour. Two of the 120 samples may do so, each by 1.
  EXPECT_LE(differing, 2);
}

}  // namespace
}  // namespace veltrix::hdr
