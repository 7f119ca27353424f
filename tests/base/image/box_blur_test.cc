/*
 * Tests the blur whose radius varies per pixel with the distance between a guide image and a
 * reference value. Expected colours come from direct_mean, a plain sum over the clipped window, so
 * they do not depend on how the blur itself sums. Flat guides give the whole image one radius,
 * which lets a test choose the radius through the reference and strength. The remaining tests
 * cover the alpha channel, rejected arguments and reads at the buffer's end.
 */
#include "base/image/box_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/check_exception.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using image_test::at;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

// A constant guide gives each pixel the same difference from the reference, hence one radius for
// the image.
Image<unsigned char> flat_guide(int width, int height, int value) {
  return make_image(width, height, base::kImageFormatGrayscale, 1,
                    [&](int, int, int) { return value; });
}

// The window mean summed directly, as an independent reading of the rule.
int direct_mean(const Image<unsigned char>& src, int x, int y, int r, int c) {
  // The window is clipped to the image and divided by the pixels that remain, not by the full
  // window area: radius 1 at a corner averages 4 pixels, not 9. The centre must lie inside the
  // image and r must not be negative, or count could be 0.
  int sum = 0, count = 0;
  for (int v = std::max(y - r, 0); v <= std::min(y + r, src.height() - 1); ++v)
    for (int u = std::max(x - r, 0); u <= std::min(x + r, src.width() - 1); ++u, ++count)
      sum += at(src, u, v, c);
  return sum / count;
}

TEST(VariableRadiusBoxBlurTest, RadiusZeroKeepsTheSource) {
  for (base::ImageFormat format : {base::kImageFormatRGBA, base::kImageFormatRGB}) {
    const Image<unsigned char> src = random_image(11, 7, format, 4, 1);
    // Guide equal to the reference, and strength 0 with any guide.
    EXPECT_EQ(samples(base::variable_radius_box_blur(src, flat_guide(11, 7, 90), 90, 400)),
              samples(src));
    EXPECT_EQ(samples(base::variable_radius_box_blur(src, random_image(11, 7, format, 1, 2), 0, 0)),
              samples(src));
  }
}

TEST(VariableRadiusBoxBlurTest, RadiusTable) {
  // Strength 3: difference 170 gives radius 1, 169 gives 0. Strength 510:
  // difference 255 gives 255, at a corner a 256 x 256 window.
  struct Case {
    // The cases fit radius = difference x strength / 510, rounded down: 170 x 3 / 510 = 1, 169 x 3
    // = 507 gives 0, and 100 x 51 / 510 = 10.
    int difference, strength, radius;
  };
  const Image<unsigned char> src = random_image(300, 260, base::kImageFormatRGBA, 4, 3);
  for (const Case& k : {Case{170, 3, 1}, Case{169, 3, 0}, Case{255, 510, 255}, Case{100, 51, 10}}) {
    const Image<unsigned char> out =
        base::variable_radius_box_blur(src, flat_guide(300, 260, 255), 255 - k.difference, k.strength);
    // Opposite corners test the clipping on each side. At radius 255 the window around the centre
    // covers the whole 300 x 260 image.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{150, 130}, std::pair{299, 259},
                               std::pair{17, 258}})
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(at(out, x, y, c), direct_mean(src, x, y, k.radius, c))
            << k.difference << " " << x << "," << y;
  }
}

TEST(VariableRadiusBoxBlurTest, PerPixelRadiusAndTruncatingMeans) {
  // Guide 0 and 255 alternating by column, strength 2: radius 1 or 0.
  const Image<unsigned char> src = random_image(13, 9, base::kImageFormatRGB, 1, 4);
  // The guide is larger than the source, which is allowed. Its columns alternate in channel 0
  // alone; the constant 9 elsewhere would give radius 0, so a blur reading another channel would
  // fail.
  const Image<unsigned char> guide = make_image(15, 10, base::kImageFormatRGBA, 1,
                                                [](int x, int, int c) { return c == 0 ? x % 2 * 255 : 9; });
  const Image<unsigned char> out = base::variable_radius_box_blur(src, guide, 0, 2);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(at(out, x, y, c), direct_mean(src, x, y, x % 2, c));
  // A window of 1s and 2s means 1.
  const Image<unsigned char> ones_and_twos =
      make_image(2, 1, base::kImageFormatRGB, 1, [](int x, int, int) { return x + 1; });
  // At radius 1 both windows hold both pixels, and (1 + 2) / 2 is cut to 1 where rounding would
  // give 2.
  const Image<unsigned char> mean =
      base::variable_radius_box_blur(ones_and_twos, flat_guide(2, 1, 255), 0, 2);
  EXPECT_EQ(at(mean, 0, 0, 0), 1);
  EXPECT_EQ(at(mean, 1, 0, 2), 1);
}

TEST(VariableRadiusBoxBlurTest, AlphaIsCopiedFromTheSource) {
  const Image<unsigned char> src = random_image(10, 6, base::kImageFormatRGBA, 1, 5);
  // Strength 1000 with difference 255 gives radius 500, far beyond the 10 x 6 image, so an
  // averaged alpha would stand out against the random source.
  const Image<unsigned char> out =
      base::variable_radius_box_blur(src, flat_guide(10, 6, 255), 0, 1000);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(at(out, x, y, 3), at(src, x, y, 3));
}

TEST(VariableRadiusBoxBlurTest, MisuseFailsACheck) {
  const Image<unsigned char> src = random_image(8, 8, base::kImageFormatRGB, 1, 6);
  // A negative strength would make empty windows and divide by zero; a
  // small guide would be read outside its buffer; one channel has no
  // channels 1 and 2.
  EXPECT_THROW(base::variable_radius_box_blur(src, flat_guide(8, 8, 255), 0, -3),
               base::CheckException);
  EXPECT_THROW(base::variable_radius_box_blur(src, flat_guide(7, 8, 255), 0, 3),
               base::CheckException);
  EXPECT_THROW(base::variable_radius_box_blur(src, flat_guide(8, 7, 255), 0, 3),
               base::CheckException);
  EXPECT_THROW(base::variable_radius_box_blur(flat_guide(8, 8, 1), flat_guide(8, 8, 255), 0, 3),
               base::CheckException);
  // A source without columns is no misuse: the call returns an empty image that keeps the height
  // of 3.
  EXPECT_EQ(base::variable_radius_box_blur(Image<unsigned char>(0, 3, base::kImageFormatRGB, 4),
                                           flat_guide(1, 3, 0), 0, 3).height(), 3);
}

TEST(VariableRadiusBoxBlurTest, GuideOfTheSourceSizeIsReadInsideItsBuffer) {
  const Image<unsigned char> src = random_image(9, 5, base::kImageFormatRGBA, 1, 7);
  const Image<unsigned char> guide = random_image(9, 5, base::kImageFormatGrayscale, 1, 8);
  // Alignment 1 leaves no padding, so the last pixel of each image ends its buffer. Differences up
  // to 128 at strength 40 give radii up to 10, enough for windows to reach past every edge of the
  // 9 x 5 image.
  const image_test::GuardPageImage guarded_src(src), guarded_guide(guide);
  EXPECT_EQ(samples(base::variable_radius_box_blur(guarded_src, guarded_guide, 128, 40)),
            samples(base::variable_radius_box_blur(src, guide, 128, 40)));
}

}  // namespace
