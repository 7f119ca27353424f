/*
 * Checks the row-wise search for corner candidates against a plain scalar compass test written out
 * here. The expected lists come from that scalar version, and the whole-image entry as well as the
 * single-row kernels must reproduce them exactly, column order included. Rows are often prefilled
 * with a marker value, so that a row that was processed and found empty can be told from one that
 * was never touched.
 */
#include "base/image/fast_detect.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/check_exception.h"
#include "base/image/fast_detect_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using image_test::make_image;
using image_test::random_image;

using Rows = std::vector<std::vector<int>>;

Image<unsigned char> grey(int width, int height, const std::function<int(int, int)>& value) {
  return make_image(width, height, base::kImageFormatGrayscale, 1,
                    [&](int x, int y, int) { return value(x, y); });
}

// The candidates by the compass test itself, for every row 3..h - 4.
Rows expected_candidates(const Image<unsigned char>& image, int t) {
  // Rows that are not scanned stay empty, so callers compare only the rows they asked for, or
  // expect their own marker elsewhere.
  Rows rows(image.height());
  auto px = [&](int x, int y) { return int{image.data()[y * image.stride() + x]}; };
  for (int y = 3; y < image.height() - 3; ++y)
    for (int x = 3; x < image.width() - 3; ++x) {
      const int c = px(x, y);
      // Both bounds are strict: with c = 100 and t = 20, the values 80 and 120 do not differ,
      // while 79 and 121 do. A candidate needs one differing pixel in the horizontal pair and one
      // in the vertical pair, each three pixels away.
      auto differs = [&](int v) { return v < c - t || v > c + t; };
      if ((differs(px(x - 3, y)) || differs(px(x + 3, y))) &&
          (differs(px(x, y - 3)) || differs(px(x, y + 3))))
        rows[y].push_back(x);
    }
  return rows;
}

TEST(FastDetectTest, UniformImageHasNoCandidates) {
  const Image<unsigned char> image = grey(40, 12, [](int, int) { return 77; });
  // The -1 must vanish from rows 3 to 8 and survive elsewhere: a processed row is cleared first,
  // and the end row 9 is exclusive.
  Rows rows(12, std::vector<int>{-1});
  base::fast_detect_rows(rows, image, 0, 3, 9);
  for (int y = 0; y < 12; ++y)
    EXPECT_EQ(rows[y], (y >= 3 && y < 9 ? std::vector<int>{} : std::vector<int>{-1})) << y;
}

TEST(FastDetectTest, OneBrightPixelIsTheOnlyCandidate) {
  // At column 20 the pixel lies in a 16-column group, at 34 in the tail.
  for (int column : {20, 34}) {
    // The bright pixel differs from all four compass points by 100, above the threshold of 20. The
    // pixel three columns to its right sees it only in its horizontal pair, so it must not be
    // reported.
    const Image<unsigned char> image =
        grey(40, 11, [&](int x, int y) { return x == column && y == 5 ? 200 : 100; });
    Rows rows(11);
    base::fast_detect_rows(rows, image, 20, 3, 8);
    for (int y = 0; y < 11; ++y)
      EXPECT_EQ(rows[y], (y == 5 ? std::vector<int>{column} : std::vector<int>{})) << y;
  }
}

TEST(FastDetectTest, BordersAreNeverProcessed) {
  const Image<unsigned char> image = random_image(30, 14, base::kImageFormatGrayscale, 1, 7);
  const std::vector<int> untouched{-7};
  Rows rows(14, untouched);
  // The requested rows are clamped to those with three neighbours above and below: here -100 to
  // 100 becomes 3 to 11, the end exclusive.
  base::fast_detect_rows(rows, image, 10, -100, 100);
  const Rows expected = expected_candidates(image, 10);
  for (int y = 0; y < 14; ++y) {
    if (y < 3 || y >= 11)
      EXPECT_EQ(rows[y], untouched) << y;
    else
      EXPECT_EQ(rows[y], expected[y]) << y;
  }
  // Small images: no row (6 rows) or no column (6 columns) to process.
  Rows low(6, untouched);
  base::fast_detect_rows(low, random_image(30, 6, base::kImageFormatGrayscale, 1, 1), 0, 3, 3);
  EXPECT_EQ(low, Rows(6, untouched));
  Rows narrow(9, untouched);
  // Six columns leave none between 3 and 6 - 3, yet rows 3 to 5 count as processed and lose their
  // marker.
  base::fast_detect_rows(narrow, random_image(6, 9, base::kImageFormatGrayscale, 1, 2), 0, 3, 6);
  EXPECT_EQ(narrow, (Rows{untouched, untouched, untouched, {}, {}, {}, untouched, untouched,
                          untouched}));
}

TEST(FastDetectTest, VectorAndPortableKernelsAgreeWithTheCompassTest) {
  for (int width : {7, 18, 19, 22, 23, 37, 41, 70}) {
    for (int t : {0, 1, 5, 20, 40, 255}) {
      // Few grey levels, so that ties and threshold 0 matter.
      Image<unsigned char> image = random_image(width, 13, base::kImageFormatGrayscale, 1,
                                                static_cast<uint32_t>(width * 100 + t));
      // Leaves the 48 levels 0, 5, ..., 235. Neighbours then often differ by exactly 5, 20 or 40,
      // which are thresholds of this test, and such ties must not count as different.
      for (size_t i = 0; i < image.bytes(); ++i) image.data()[i] = image.data()[i] % 48 * 5;
      const image_test::GuardPageImage guarded(image);
      const Rows expected = expected_candidates(image, t);
      Rows rows(13);
      base::fast_detect_rows(rows, guarded, t, 3, 10);
      for (int y = 3; y < 10; ++y) {
        EXPECT_EQ(rows[y], expected[y]) << width << " " << t << " " << y;
        const unsigned char* row = guarded.data() + y * guarded.stride();
        for (auto kernel : {&base::generic::fast_detect_row,
                            base::fast_detect_body().fast_detect_row,
                            &base::twin::fast_detect_row}) {
          // At most width - 6 columns can be candidates, so the buffer has entries to spare. The
          // kernel returns how many it found, and the resize cuts off the -1 filler behind them.
          std::vector<int> out(width + 3, -1);
          out.resize(kernel(row, guarded.stride(), t, 3, width - 3, out.data()));
          EXPECT_EQ(out, expected[y]) << width << " " << t << " " << y;
        }
      }
    }
  }
}

TEST(FastDetectTest, MisuseFailsChecks) {
  const Image<unsigned char> image = grey(20, 10, [](int x, int) { return x; });
  Rows short_rows(5);
  EXPECT_THROW(base::fast_detect_rows(short_rows, image, 20, 3, 7), base::CheckException);
  Rows rows(10);
  // Thresholds are limited to 0 to 255, the range of a difference between two bytes; both ends are
  // accepted in the tests above.
  EXPECT_THROW(base::fast_detect_rows(rows, image, 256, 3, 7), base::CheckException);
  EXPECT_THROW(base::fast_detect_rows(rows, image, -1, 3, 7), base::CheckException);
  EXPECT_THROW(base::fast_detect_rows(rows, Image<unsigned char>(20, 10, base::kImageFormatRGBA, 1),
                                      20, 3, 7),
               base::CheckException);
  EXPECT_EQ(rows, Rows(10));
}

}  // namespace
