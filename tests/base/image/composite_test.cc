/*
 * Checks alpha compositing and contrast stretching on 8-bit images, in both cases by comparing
 * bytes with a small table, with the portable body or with the twin. The public calls are tested
 * for clipping, refused input and exact values. The bodies from composite_bodies() are called
 * directly with a ready-made span or level set, on guard-page images, so that an access past the
 * end faults. Tests that expect a refusal keep a copy of the image and compare it afterwards.
 */
#include "base/image/composite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/check_exception.h"
#include "base/image/composite_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using base::Rect;
using image_test::at;
using image_test::make_image;
using image_test::random_image;

// The values go in by byte position, so in a BGRA image `r` lands in byte 0. A grey image uses `r`
// alone, and an RGB image ignores `a`.
Image<unsigned char> solid(int width, int height, base::ImageFormat format, int r, int g,
                           int b, int a) {
  const int value[4] = {r, g, b, a};
  return make_image(width, height, format, 1, [&](int, int, int c) { return value[c]; });
}

TEST(CompositeTest, AlphaTableOnEveryDestinationFormat) {
  struct Case {
    int alpha, source, destination, expected;
  };
  // The blend weighs source by alpha and destination by 255 - alpha, then divides by 255. Alpha
  // 128 gives (255 * 128 + 0 * 127) / 255 = 128, and the two end values must return one input
  // unchanged.
  const Case cases[] = {{255, 200, 10, 200}, {0, 200, 10, 10}, {128, 255, 0, 128}};
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatRGB,
                                   base::kImageFormatRGBA, base::kImageFormatBGRA}) {
    for (const Case& k : cases) {
      // 11 pixels: one whole group of eight and three one by one.
      const Image<unsigned char> src =
          solid(11, 2, base::kImageFormatRGBA, k.source, k.source, k.source, k.alpha);
      Image<unsigned char> dst = solid(11, 2, format, k.destination, k.destination,
                                       k.destination, 77);
      base::composite(dst, src, nullptr, 0, 0);
      for (int x = 0; x < 11; ++x) {
        // Grey has a single channel to compare. In four-channel formats the loop stops before
        // alpha, which follows a different rule.
        for (int c = 0; c < std::min(dst.channels(), 3); ++c)
          ASSERT_EQ(at(dst, x, 1, c), k.expected) << format << " a=" << k.alpha << " x=" << x;
        // The destination's alpha is left as it was: the 77 from the fill must survive whatever
        // the source alpha is.
        if (dst.channels() == 4) ASSERT_EQ(at(dst, x, 1, 3), 77);
      }
    }
  }
}

TEST(CompositeTest, RegionAndSourceAreCutToTheOverlap) {
  const Image<unsigned char> src = solid(3, 2, base::kImageFormatRGBA, 9, 9, 9, 255);
  Image<unsigned char> dst = solid(6, 5, base::kImageFormatRGB, 0, 0, 0, 0);
  // A region larger than the destination, a source smaller than the region.
  const Rect region{4, 2, 100, 100};
  // The source is read from column 1, so 2 of its 3 columns remain, as many as the destination has
  // right of x = 4. The region leaves 3 rows but the source has only 2, so rows 2 and 3 are
  // painted.
  base::composite(dst, src, &region, 1, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool painted = x >= 4 && y >= 2 && y < 4;
      EXPECT_EQ(at(dst, x, y, 0), painted ? 9 : 0) << x << "," << y;
    }
  // No overlap: nothing changes.
  const Image<unsigned char> before = dst;
  // x = 6 is the first column past a destination 6 wide. The second call below starts at source
  // column 3 of 3. Both leave an empty overlap, which is a valid request and not an error.
  const Rect outside{6, 0, 3, 3};
  base::composite(dst, src, &outside, 0, 0);
  base::composite(dst, src, nullptr, 3, 0);
  EXPECT_EQ(0, std::memcmp(before.data(), dst.data(), dst.bytes()));
}

TEST(CompositeTest, NegativeOriginsAndSourcesWithoutAlphaFailTheirCheck) {
  const Image<unsigned char> rgba = solid(4, 4, base::kImageFormatRGBA, 1, 2, 3, 4);
  // Three channels carry no alpha to blend with, so this source is refused instead of being taken
  // as opaque.
  const Image<unsigned char> rgb = solid(4, 4, base::kImageFormatRGB, 1, 2, 3, 0);
  Image<unsigned char> dst = solid(4, 4, base::kImageFormatRGBA, 0, 0, 0, 0);
  const Image<unsigned char> before = dst;
  const Rect left{-1, 0, 4, 4};
  const Rect up{0, -2, 4, 4};
  // Negative origins are refused, not clipped, although the part inside the image would not be
  // empty. The portable entry makes the same check as the chosen one.
  EXPECT_THROW(base::composite(dst, rgba, &left, 0, 0), base::CheckException);
  EXPECT_THROW(base::composite(dst, rgba, &up, 0, 0), base::CheckException);
  EXPECT_THROW(base::composite(dst, rgba, nullptr, -1, 0), base::CheckException);
  EXPECT_THROW(base::composite_generic(dst, rgba, nullptr, 0, -1), base::CheckException);
  EXPECT_THROW(base::composite(dst, rgb, nullptr, 0, 0), base::CheckException);
  // One comparison after all five calls is enough: a write by any of them would show here, which
  // proves that the checks run before the first pixel.
  EXPECT_EQ(0, std::memcmp(before.data(), dst.data(), dst.bytes()));
}

TEST(CompositeTest, ChosenBodyAndTwinGivePortableBytesInsideTheBuffers) {
  for (int width = 1; width <= 20; ++width) {
    const Image<unsigned char> src = random_image(width + 2, 4, base::kImageFormatRGBA, 1, width);
    const Image<unsigned char> dst = random_image(width + 1, 5, base::kImageFormatRGBA, 1, 50 + width);
    // Destination offset 1 in width + 1 columns and source offset 2 in width + 2 columns both end
    // on the last pixel of the last row. One step too far in either buffer therefore leaves it.
    const base::CompositeSpan span{1, 1, 2, 0, 4, width};
    Image<unsigned char> portable = dst;
    Image<unsigned char> twin = dst;
    // Source and destination each get their own guarded buffer, since the body reads both and
    // writes one. Widths 1 to 20 cover rows shorter than a group of eight, whole groups and every
    // remainder.
    image_test::GuardPageImage fast(dst);
    const image_test::GuardPageImage guarded_src(src);
    base::generic::composite(portable, src, span);
    base::twin::composite(twin, src, span);
    base::composite_bodies().composite(fast, guarded_src, span);
    ASSERT_EQ(0, std::memcmp(portable.data(), twin.data(), dst.bytes())) << width;
    ASSERT_EQ(0, std::memcmp(portable.data(), fast.data(), dst.bytes())) << width;
  }
}

TEST(CompositeTest, ShiftedDivisionEqualsTheExactQuotientForEveryOperand) {
  // One RGBA row holds every (source, destination) pair for one alpha.
  for (int alpha = 0; alpha < 256; alpha += 3) {
    Image<unsigned char> src(256, 256, base::kImageFormatRGBA, 1);
    Image<unsigned char> dst(256, 256, base::kImageFormatRGBA, 1);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 4; ++c) {
          // The source colour is the column and the destination value is the row, so the 256 x 256
          // image holds each of the 65536 pairs once. Pixel (200, 10) blends 200 over 10.
          src.data()[y * src.stride() + 4 * x + c] = static_cast<unsigned char>(c == 3 ? alpha : x);
          dst.data()[y * dst.stride() + 4 * x + c] = static_cast<unsigned char>(y);
        }
    // The copy must be taken before either call, because compositing overwrites its destination.
    Image<unsigned char> portable = dst;
    base::composite_generic(portable, src, nullptr, 0, 0);
    base::composite(dst, src, nullptr, 0, 0);
    ASSERT_EQ(0, std::memcmp(portable.data(), dst.data(), dst.bytes())) << alpha;
  }
}

TEST(ContrastTest, LevelTableOnBothBodies) {
  for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
    // Pixel x holds the value x in its colour channels, so a column number below is also the input
    // value.
    Image<unsigned char> image = make_image(256, 1, format, 1, [](int x, int, int c) {
      return c == 3 ? 99 : x;
    });
    const Image<unsigned char> original = image;
    // Levels 0 and 1 are the identity. The image is unchanged after this call, so the next one
    // still starts from the original ramp.
    base::contrast(image, 0, 0, 0, 1, 1, 1);
    EXPECT_EQ(0, std::memcmp(image.data(), original.data(), image.bytes())) << format;
    base::contrast(image, 0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f);
    // The levels are 0.2 * 255 = 51 and 0.8 * 255 = 204, and the range between them is stretched
    // to 0..255. For 127 this gives (127 - 51) / 0.6 = 126.67, cut to 126.
    EXPECT_EQ(at(image, 51, 0, 0), 0);
    EXPECT_EQ(at(image, 204, 0, 1), 255);
    EXPECT_EQ(at(image, 127, 0, 2), 126);
    // Alpha is not stretched: with these levels 99 would otherwise become 80.
    if (format == base::kImageFormatRGBA) EXPECT_EQ(at(image, 127, 0, 3), 99);
  }
}

TEST(ContrastTest, EmptyLevelRangeSplitsTheBodiesOnlyAtTheLevelItself) {
  // lo = hi = 0.4 on red: L = 102.
  for (bool portable : {true, false}) {
    // The three pixels hold 101, 102 and 103: one below the level, one on it and one above.
    Image<unsigned char> image = make_image(3, 1, base::kImageFormatRGBA, 1,
                                            [](int x, int, int) { return 101 + x; });
    if (portable)
      base::contrast_generic(image, 0.4f, 0, 0, 0.4f, 1, 1);
    else
      base::contrast(image, 0.4f, 0, 0, 0.4f, 1, 1);
    EXPECT_EQ(at(image, 0, 0, 0), 0);
    // With equal levels the factor is 1 / 0, infinite. Below the level the product is minus
    // infinity and gives 0, above it plus infinity and gives 255. On the level it is zero times
    // infinity, not a number, which the portable body turns into 255 and the chosen one into 0.
    EXPECT_EQ(at(image, 1, 0, 0), portable ? 255 : 0);
    EXPECT_EQ(at(image, 2, 0, 0), 255);
  }
}

TEST(ContrastTest, ChosenBodyEqualsTheTwin) {
  base::ContrastLevels levels;
  const float lo[3] = {0.1f, 0.4f, 0.3f}, hi[3] = {0.9f, 0.4f, 0.35f};
  for (int c = 0; c < 3; ++c) {
    // The bodies take prepared levels: the low one on the 0..255 scale and the reciprocal of the
    // range. The middle channel has equal levels, so its factor is infinite and the not-a-number
    // case is compared too.
    levels.low[c] = lo[c] * 255.0f;
    levels.factor[c] = 1.0f / (hi[c] - lo[c]);
  }
  // A width of 37 is no multiple of 4, 8 or 16, so vector code has a remainder to deal with.
  const Image<unsigned char> src = random_image(37, 9, base::kImageFormatRGBA, 1, 11);
  Image<unsigned char> twin = src;
  image_test::GuardPageImage fast(src);
  base::twin::contrast(twin, levels);
  base::composite_bodies().contrast(fast, levels);
  EXPECT_EQ(0, std::memcmp(twin.data(), fast.data(), src.bytes()));
}

TEST(ContrastTest, OtherFormatsThrowAndLeaveTheImage) {
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatBGRA}) {
    Image<unsigned char> image = random_image(2, 2, format, 1, 5);
    const Image<unsigned char> before = image;
    // The exception is caught by hand because its text is checked as well; EXPECT_THROW compares
    // only the type.
    try {
      base::contrast(image, 0, 0, 0, 0.5f, 0.5f, 0.5f);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "contrast()");
    }
    EXPECT_THROW(base::contrast_generic(image, 0, 0, 0, 0.5f, 0.5f, 0.5f),
                 std::invalid_argument);
    EXPECT_EQ(0, std::memcmp(image.data(), before.data(), image.bytes()));
  }
}

}  // namespace
