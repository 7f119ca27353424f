/*
 * Exercises cropping, both into a new image and into a caller's destination, and the
 * tolerance-based comparison of two images. Sources are pseudo-random images, so a wrong offset,
 * stride or channel shows up as differing samples. Crop tests check results against direct reads
 * of the source or against a second crop. Comparison tests derive one image from another with
 * known differences, then move the tolerance or fraction just past the edge where the answer
 * flips. The last test runs the selected counting routine and its twin on the same input and
 * requires equal counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/check_exception.h"
#include "base/image/compare.h"
#include "base/image/compare_bodies.h"
#include "base/image/crop.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using image_test::at;
using image_test::random_image;

// Turns the outcome of a crop into a string: the exception's text is compared whole, so it must be
// exactly the argument's name. An exception not derived from std::runtime_error escapes and fails
// the calling test.
std::string crop_error(const Image<unsigned char>& src, int x, int y, int w, int h) {
  try {
    base::crop(src, x, y, w, h);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(CropTest, ArgumentsOutsideTheSourceAreNamedInOrder) {
  const Image<unsigned char> src = random_image(10, 8, base::kImageFormatRGB, 4, 1);
  EXPECT_EQ(crop_error(src, -1, 0, 1, 1), "x");
  // Both x and y are out of range here; x must be the one reported, which fixes the order of the
  // checks.
  EXPECT_EQ(crop_error(src, 11, -1, 0, 0), "x");
  EXPECT_EQ(crop_error(src, 0, 9, 1, 1), "y");
  // The position alone is fine; the far edge is not: 3 + 8 = 11 exceeds the width of 10.
  EXPECT_EQ(crop_error(src, 3, 0, 8, 1), "width");
  EXPECT_EQ(crop_error(src, 3, 0, -1, 1), "width");
  EXPECT_EQ(crop_error(src, 0, 4, 1, 5), "height");
  // Touching the far edges, and empty rectangles, are valid.
  EXPECT_EQ(crop_error(src, 10, 8, 0, 0), "");
  EXPECT_EQ(crop_error(src, 4, 2, 6, 6), "");
  const Image<unsigned char> empty = base::crop(src, 10, 0, 0, 3);
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.height(), 3);
  // A failed crop leaves the destination as it was.
  Image<unsigned char> dst = random_image(2, 2, base::kImageFormatGrayscale, 4, 2);
  const Image<unsigned char> before = dst;
  // 9 + 2 = 11 passes the right edge. The destination differs from the source in format, so
  // re-creating it before the checks would show in the format below.
  EXPECT_THROW(base::crop(src, dst, 9, 0, 2, 2), std::runtime_error);
  EXPECT_EQ(dst.format(), base::kImageFormatGrayscale);
  EXPECT_EQ(0, std::memcmp(dst.data(), before.data(), dst.bytes()));
}

TEST(CropTest, CopiesTheRectangleAndReusesOnlyAMatchingDestination) {
  const Image<unsigned char> src = random_image(9, 7, base::kImageFormatRGBA, 8, 3);
  const image_test::GuardPageImage guarded(src);
  // The whole image, up to its last byte.
  Image<unsigned char> whole = base::crop(guarded, 0, 0, 9, 7);
  EXPECT_EQ(image_test::samples(whole), image_test::samples(src));
  EXPECT_EQ(whole.alignment(), 8);

  Image<unsigned char> dst(3, 2, base::kImageFormatBGRA, 8);
  const unsigned char* buffer = dst.data();
  // The rectangle ends at the source's bottom right corner: 6 + 3 = 9 and 5 + 2 = 7.
  base::crop(guarded, dst, 6, 5, 3, 2);
  EXPECT_EQ(dst.data(), buffer);  // reused: same size, channels, alignment
  // The destination keeps its own channel order label although the source is RGBA; the loop below
  // shows that the bytes are copied without reordering.
  EXPECT_EQ(dst.format(), base::kImageFormatBGRA);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(at(dst, x, y, c), at(src, 6 + x, 5 + y, c));

  Image<unsigned char> other(3, 2, base::kImageFormatRGBA, 4);
  base::crop(src, other, 6, 5, 3, 2);  // another alignment: re-created
  EXPECT_EQ(other.alignment(), 8);
  EXPECT_EQ(other.format(), base::kImageFormatRGBA);
}

// Cropping an image into itself gives the rectangle, whether the
// destination is re-created (a smaller rectangle) or would be reused (the
// whole image); a refused rectangle leaves the image whole.
TEST(CropTest, CroppingIntoTheSourceWorksThroughACopy) {
  struct Case {
    int x, y, width, height;
  };
  for (const Case& k : {Case{2, 1, 5, 4}, Case{0, 0, 9, 7}, Case{9, 7, 0, 0}}) {
    const Image<unsigned char> original = random_image(9, 7, base::kImageFormatRGB, 8, 5);
    Image<unsigned char> image = original;
    base::crop(image, image, k.x, k.y, k.width, k.height);
    ASSERT_EQ(image.width(), k.width);
    ASSERT_EQ(image.height(), k.height);
    EXPECT_EQ(image_test::samples(image),
              image_test::samples(base::crop(original, k.x, k.y, k.width, k.height)));
  }
  const Image<unsigned char> original = random_image(9, 7, base::kImageFormatRGB, 8, 6);
  Image<unsigned char> image = original;
  // 5 + 5 = 10 exceeds the width of 9.
  EXPECT_THROW(base::crop(image, image, 5, 0, 5, 1), std::runtime_error);
  EXPECT_EQ(image_test::samples(image), image_test::samples(original));
}

TEST(CropTest, SquareCropTakesTheCentre) {
  struct Case {
    int width, height, x, y;
  };
  // The offset is half the excess of the longer side, rounded down: (640 - 480) / 2 = 80, and (5 -
  // 2) / 2 = 1.
  for (const Case& k : {Case{640, 480, 80, 0}, Case{480, 640, 0, 80}, Case{5, 2, 1, 0},
                        Case{3, 3, 0, 0}}) {
    const Image<unsigned char> src =
        random_image(k.width, k.height, base::kImageFormatGrayscale, 16, k.width);
    const Image<unsigned char> square = base::crop_square(src);
    const int side = std::min(k.width, k.height);
    ASSERT_EQ(square.width(), side);
    ASSERT_EQ(square.height(), side);
    // Two opposite corners pin both the offset and the extent.
    EXPECT_EQ(at(square, 0, 0, 0), at(src, k.x, k.y, 0));
    EXPECT_EQ(at(square, side - 1, side - 1, 0), at(src, k.x + side - 1, k.y + side - 1, 0));
  }
  EXPECT_THROW(base::crop_square(Image<unsigned char>(0, 4, base::kImageFormatRGB, 1)),
               base::CheckException);
  EXPECT_THROW(base::crop_square(Image<unsigned char>(4, 0, base::kImageFormatRGB, 1)),
               base::CheckException);
}

TEST(CompareTest, ToleranceAndFractionTable) {
  const Image<unsigned char> a = random_image(100, 100, base::kImageFormatRGB, 32, 4);
  Image<unsigned char> b = random_image(100, 100, base::kImageFormatRGB, 1, 4);
  // Same samples, other padding.
  for (int y = 0; y < 100; ++y)
    std::memcpy(b.data() + y * b.stride(), a.data() + y * a.stride(), 300);
  EXPECT_TRUE(base::compare(a, b));
  // Shifts one sample by exactly 3 in whichever direction avoids wrapping: 2 becomes 5, 200
  // becomes 197.
  b.data()[5] = static_cast<unsigned char>(a.data()[5] >= 3 ? a.data()[5] - 3 : a.data()[5] + 3);
  EXPECT_FALSE(base::compare(a, b));
  EXPECT_TRUE(base::compare(a, b, 3, 1.0f));
  EXPECT_FALSE(base::compare(a, b, 2, 1.0f));
  // No difference is below zero, so a negative tolerance matches no sample and even half of them
  // cannot be reached.
  EXPECT_FALSE(base::compare(a, b, -1, 0.5f));

  // 1000 of 30000 samples off by far more than the tolerance:
  // 29000 >= floor(0.96f * 30000) = 28799, but < 29100.
  for (int i = 0; i < 1000; ++i) {
    // Walks the first 1000 samples row by row, skipping padding: i = 999 is byte 99 of row 3.
    unsigned char& sample = b.data()[(i / 300) * b.stride() + i % 300];
    // Starting from the untouched image also overwrites the sample changed earlier, so exactly
    // 1000 samples differ.
    const unsigned char original = a.data()[(i / 300) * a.stride() + i % 300];
    sample = static_cast<unsigned char>(original < 128 ? original + 100 : original - 100);
  }
  EXPECT_TRUE(base::compare(a, b, 15, 0.96f));
  EXPECT_FALSE(base::compare(a, b, 15, 0.97f));

  EXPECT_TRUE(base::compare(Image<unsigned char>(), Image<unsigned char>()));
  const Image<unsigned char> wider = random_image(101, 100, base::kImageFormatRGB, 1, 4);
  const Image<unsigned char> rgba = random_image(100, 100, base::kImageFormatRGBA, 1, 4);
  // These limits would accept any sample values, so only the mismatch in width or channels can
  // make the result false.
  EXPECT_FALSE(base::compare(a, wider, 255, 0.0f));
  EXPECT_FALSE(base::compare(a, rgba, 255, 0.0f));
}

// Rows of 4400 bytes, longer than the vector body's byte counters hold
// between widenings, with every sample off by exactly d either way and
// one sample past the tolerance at a row's end or start.
TEST(CompareTest, CountsEverySampleOfLongRowsAtTheToleranceEdge) {
  const Image<unsigned char> a = random_image(1100, 3, base::kImageFormatRGBA, 1, 8);
  for (int d : {0, 1, 2, 100}) {
    Image<unsigned char> b = a;
    for (size_t i = 0; i < b.bytes(); ++i) {
      const int v = a.data()[i];
      // Subtracts where possible and adds otherwise, so the difference is d without wrapping: for
      // d = 100, 100 becomes 0 and 99 becomes 199.
      b.data()[i] = static_cast<unsigned char>(v >= d ? v - d : v + d);
    }
    SCOPED_TRACE(d);
    EXPECT_TRUE(base::compare(a, b, d, 1.0f));
    // For d = 0 this passes a tolerance of -1, which must refuse even identical images.
    EXPECT_FALSE(base::compare(a, b, d - 1, 1.0f));
    // The last byte of the first row, the first byte of the second, and the last byte of the
    // image; alignment 1 leaves no padding between rows.
    for (size_t at : {size_t{4399}, size_t{4400}, b.bytes() - 1}) {
      Image<unsigned char> c = b;
      c.data()[at] = static_cast<unsigned char>(a.data()[at] < 128 ? a.data()[at] + d + 1
                                                                   : a.data()[at] - d - 1);
      EXPECT_FALSE(base::compare(a, c, d, 1.0f)) << at;
      // One miss leaves 13199 of 13200 samples, and floor(0.9999 * 13200) is 13198, so the image
      // still passes.
      EXPECT_TRUE(base::compare(a, c, d, 0.9999f)) << at;
    }
  }
}

// The chosen body counts as the twin over widths around its vector steps,
// padded rows whose padding differs (never counted) and every limit edge.
TEST(CompareTest, ChosenBodyCountsAsTheTwin) {
  const base::CompareBody chosen = base::compare_body();
  for (int width : {1, 15, 16, 17, 33, 1100})
    for (int alignment : {1, 64}) {
      const Image<unsigned char> a = random_image(width, 3, base::kImageFormatRGB, alignment, 9);
      Image<unsigned char> b = random_image(width, 3, base::kImageFormatRGB, alignment, 10);
      // Offsets run from -3 to 3, giving differences on both sides of the small limits; every
      // fifth byte keeps its unrelated random value. Results may wrap, as 1 - 3 becomes 254, which
      // adds large differences too.
      for (size_t i = 0; i < b.bytes(); ++i)
        if (i % 5 != 0) b.data()[i] = static_cast<unsigned char>(a.data()[i] + int(i % 7) - 3);
      // Only the three channel bytes per pixel are counted, so padding up to the stride must not
      // affect the result.
      const size_t row_bytes = static_cast<size_t>(width) * 3;
      for (int limit : {0, 2, 3, 255})
        EXPECT_EQ(chosen.count_within(a, b, row_bytes, limit),
                  base::twin::count_within(a, b, row_bytes, limit))
            << chosen.name << " " << width << " " << alignment << " " << limit;
    }
}

}  // namespace
