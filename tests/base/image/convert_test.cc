/*
 * Checks conversion between pixel formats through the public functions and through the bodies that
 * convert_bodies() selects. Fixed tables pin the channel mapping, the luma formula is computed
 * again pixel by pixel, and the selected bodies must match their twins on guard-page images. Two
 * further tests cover the special paths: a conversion to the same format copies the whole buffer
 * with a warning, and an unsupported pair throws with the name of the called function.
 */
#include "base/image/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/image/convert_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"
#include "support/captured_log.h"

namespace {

using base::Image;
using image_test::at;
using image_test::make_image;
using image_test::random_image;

TEST(ConvertTest, ChannelMappingTable) {
  // Pixel (2, 1) holds 40 * 2 + 1 = 81, a value no other pixel has, so reading the wrong row or
  // column would show.
  const Image<unsigned char> grey = make_image(
      3, 2, base::kImageFormatGrayscale, 8, [](int x, int y, int) { return 40 * x + y; });
  const Image<unsigned char> rgba =
      make_image(1, 1, base::kImageFormatRGBA, 4, [](int, int, int c) { return 10 * (c + 1); });
  const Image<unsigned char> bgra =
      make_image(1, 1, base::kImageFormatBGRA, 4, [](int, int, int c) { return 7 + c; });

  Image<unsigned char> out = base::convert(grey, base::kImageFormatRGBA);
  EXPECT_EQ(out.format(), base::kImageFormatRGBA);
  // The result takes over the source's row alignment, though its pixels are four times as wide.
  EXPECT_EQ(out.alignment(), 8);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(at(out, 2, 1, c), 81);
  // A source without alpha becomes opaque.
  EXPECT_EQ(at(out, 2, 1, 3), 255);

  // Dropping alpha keeps the first three bytes in place: 10, 20, 30 out of 10, 20, 30, 40.
  out = base::convert_rgb(rgba);
  EXPECT_EQ(image_test::samples(out), (std::vector<unsigned char>{10, 20, 30}));
  // (19596 * 10 + 38470 * 20 + 7470 * 30) >> 16
  out = base::convert(rgba, base::kImageFormatGrayscale);
  // 195960 + 769400 + 224100 = 1189460, and divided by 65536 that is 18.1, cut to 18. The parallel
  // form must give the same byte.
  EXPECT_EQ(at(out, 0, 0, 0), 18);
  out = base::convert_tbb(rgba, base::kImageFormatGrayscale);
  EXPECT_EQ(at(out, 0, 0, 0), 18);
  // BGRA keeps its byte order; its alpha is not carried over.
  out = base::convert_rgba(bgra);
  EXPECT_EQ(image_test::samples(out), (std::vector<unsigned char>{7, 8, 9, 255}));

  const Image<unsigned char> white =
      make_image(1, 1, base::kImageFormatRGB, 1, [](int, int, int) { return 255; });
  // The three weights add up to 65536, so white is 255 * 65536 >> 16 = 255 exactly; a smaller sum
  // would darken it to 254.
  EXPECT_EQ(at(base::convert_grayscale(white), 0, 0, 0), 255);

  // An empty image still converts: the result has the new format and no pixels, and nothing
  // throws.
  const Image<unsigned char> empty(0, 0, base::kImageFormatRGBA, 32);
  out = base::convert(empty, base::kImageFormatRGB);
  EXPECT_EQ(out.format(), base::kImageFormatRGB);
  EXPECT_EQ(out.width(), 0);
  EXPECT_EQ(out.height(), 0);
}

TEST(ConvertTest, GrayscaleIsTheExactLumaAtEveryWidthAndBothFormsAgree) {
  for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
    // Widths 1 to 33 pass through every remainder of a group of 8 or 16 pixels, so both the vector
    // part and the tail of a row are compared with the formula.
    for (int width = 1; width <= 33; ++width) {
      const Image<unsigned char> src = random_image(width, 3, format, 1, width);
      const Image<unsigned char> grey = base::convert_grayscale(src);
      const Image<unsigned char> parallel = base::convert_tbb(src, base::kImageFormatGrayscale);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) {
          // The largest sum is 255 * 65536 = 16711680, which fits an int. The shift cuts off the
          // fraction instead of rounding, and the bodies must do the same.
          const int luma =
              (19596 * at(src, x, y, 0) + 38470 * at(src, x, y, 1) + 7470 * at(src, x, y, 2)) >> 16;
          ASSERT_EQ(at(grey, x, y, 0), luma) << width << " " << x << "," << y;
          ASSERT_EQ(at(parallel, x, y, 0), luma) << width << " " << x << "," << y;
        }
    }
  }
}

TEST(ConvertTest, ChosenGrayscaleBodyEqualsTheTwinAndStaysInsideTheBuffers) {
  for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
    // The widths sit on, just below and just above multiples of 8, where a loop over groups hands
    // over to its tail.
    for (int width : {1, 7, 8, 9, 16, 17, 31, 64}) {
      const Image<unsigned char> src = random_image(width, 5, format, 1, 100 + width);
      // Guarding the source catches reads past its end, and guarding the destination catches
      // writes. With alignment 1 there is no row padding that could hide them.
      const image_test::GuardPageImage guarded(src);
      Image<unsigned char> twin(width, 5, base::kImageFormatGrayscale, 1);
      // Built from `twin` before that is filled, only to get a destination of the same size and
      // format.
      image_test::GuardPageImage fast(twin);
      base::twin::convert_grayscale(twin, src);
      base::convert_bodies().convert_grayscale(fast, guarded);
      ASSERT_EQ(0, std::memcmp(twin.data(), fast.data(), twin.bytes())) << width;
    }
  }
}

// Every source channel count into both colour targets, widths around the
// vector's 16 pixels.
TEST(ConvertTest, ChosenColourFillEqualsTheTwinAndStaysInsideTheBuffers) {
  for (base::ImageFormat from : {base::kImageFormatGrayscale, base::kImageFormatRGB,
                                 base::kImageFormatRGBA, base::kImageFormatBGRA}) {
    for (base::ImageFormat to : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
      for (int width : {1, 15, 16, 17, 33, 64}) {
        const Image<unsigned char> src = random_image(width, 3, from, 1, 200 + width);
        const image_test::GuardPageImage guarded(src);
        Image<unsigned char> twin(width, 3, to, 1);
        image_test::GuardPageImage fast(twin);
        // Both bodies derive the mapping from the channel counts of the two images, so no format
        // is passed. A pair with equal counts, such as RGB to RGB, goes through the fill here,
        // whereas convert() would take its copying path.
        base::twin::fill_colour(twin, src);
        base::convert_bodies().fill_colour(fast, guarded);
        ASSERT_EQ(0, std::memcmp(twin.data(), fast.data(), twin.bytes()))
            << from << " to " << to << " width " << width;
      }
    }
  }
}

TEST(ConvertTest, SameFormatWarnsAndCopiesPaddingToo) {
  // Three RGB pixels are 9 bytes, so alignment 16 leaves padding at the end of each row. Comparing
  // bytes() covers that padding, which a copy pixel by pixel would not carry over.
  const Image<unsigned char> src = random_image(3, 2, base::kImageFormatRGB, 16, 1);
  // The capture has to exist before the first conversion, or its warning would be lost. It is read
  // once, after the last call.
  test_support::CapturedLog log(logging::LOG_WARNING);
  Image<unsigned char> out = base::convert(src, base::kImageFormatRGB);
  EXPECT_EQ(out.stride(), src.stride());
  EXPECT_EQ(0, std::memcmp(out.data(), src.data(), src.bytes()));
  out = base::convert_rgb(src);
  EXPECT_EQ(0, std::memcmp(out.data(), src.data(), src.bytes()));
  const Image<unsigned char> grey = random_image(3, 2, base::kImageFormatGrayscale, 4, 2);
  // For the parallel form the copy is checked but no message is.
  out = base::convert_tbb(grey, base::kImageFormatGrayscale);
  EXPECT_EQ(0, std::memcmp(out.data(), grey.data(), grey.bytes()));
  const std::string text = log.take();
  EXPECT_NE(text.find("convert() called on an image with the same format"), std::string::npos);
  EXPECT_NE(text.find("convert_rgb() called on an RGB image"), std::string::npos);
}

TEST(ConvertTest, UnsupportedConversionsThrowWithTheOperationsName) {
  const Image<unsigned char> rgba = random_image(2, 2, base::kImageFormatRGBA, 1, 3);
  const Image<unsigned char> bgra = random_image(2, 2, base::kImageFormatBGRA, 1, 3);
  const Image<unsigned char> grey = random_image(2, 2, base::kImageFormatGrayscale, 1, 3);
  // Returns the text of the exception. A call that does not throw yields a text that no
  // expectation matches, and an exception of another type escapes and fails the test.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string("no exception");
  };
  // BGRA is accepted as a source but not as a target, and the two remaining values name no
  // concrete layout to write.
  for (base::ImageFormat target :
       {base::kImageFormatNone, base::kImageFormatNative, base::kImageFormatBGRA})
    EXPECT_EQ(message([&] { base::convert(rgba, target); }), "convert()") << target;
  // The luma body reads only RGB and RGBA sources.
  EXPECT_EQ(message([&] { base::convert(bgra, base::kImageFormatGrayscale); }), "convert()");
  // The message names the function that was called, so the same refusal reads differently here
  // than through convert().
  EXPECT_EQ(message([&] { base::convert_grayscale(bgra); }), "convert_grayscale()");
  // The parallel form writes luma only.
  EXPECT_EQ(message([&] { base::convert_tbb(rgba, base::kImageFormatRGB); }), "convert_tbb()");
  // Grey to RGBA is a valid pair for convert(), as the mapping table shows; only the parallel form
  // refuses it.
  EXPECT_EQ(message([&] { base::convert_tbb(grey, base::kImageFormatRGBA); }), "convert_tbb()");
}

}  // namespace
