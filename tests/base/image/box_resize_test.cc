/*
 * Checks that box resizing averages the right source pixels and that the faster bodies give
 * exactly the bytes of the portable one. Small hand-computed images establish the rounding, the
 * centre crop and the enlarging rule; after that base::generic::box_resize serves as the reference
 * for random images. The helper resized goes through the public entry, while resize_bodies lists
 * the bodies to call directly. Exact halving has a body of its own, so its test also counts how
 * often that body was eligible.
 */
#include "base/image/box_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/box_resize_bodies.h"
#include "image_operation_test_util.h"
#include "image_test_util.h"

namespace {

using base::Image;
using base::RowRange;
using image_test::at;
using image_test::make_image;
using image_test::random_image;
using image_test::samples;

using ResizeBody = void (*)(Image<unsigned char>&, const Image<unsigned char>&, RowRange, bool);

// The three- and four-channel resize bodies this processor runs.
std::vector<std::pair<const char*, ResizeBody>> resize_bodies() {
  // The twin runs on any processor, so the list is never empty and the loops over it always
  // compare something.
  std::vector<std::pair<const char*, ResizeBody>> bodies = {{"twin", base::twin::box_resize}};
#if defined(__aarch64__)
  bodies.push_back({"neon", base::neon::box_resize});
  // The dot product instructions are optional on aarch64, so this body is listed only after asking
  // the processor.
  if (base::has_armv8_dotprod()) bodies.push_back({"neondot", base::neondot::box_resize});
#endif
  return bodies;
}

Image<unsigned char> resized(const Image<unsigned char>& src, int width, int height,
                             bool stretch) {
  // The destination takes the source's format because the resize rejects images whose channels
  // differ.
  Image<unsigned char> dst(width, height, src.format(), src.alignment());
  base::box_resize(dst, src, RowRange{0, height}, stretch);
  return dst;
}

TEST(BoxResizeTest, StretchAveragesTwoByTwoBlocksWithRounding) {
  // Blocks: (0, 1, 0, 0) -> (1 + 2) / 4 = 0; (1, 1, 1, 0) -> (3 + 2) / 4 = 1.
  const std::vector<int> grid = {0, 1, 1, 1,  //
                                 0, 0, 1, 0,  //
                                 9, 9, 7, 7,  //
                                 9, 8, 7, 7};
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatRGB,
                                   base::kImageFormatRGBA}) {
    // Each channel carries the same grid, so one set of expected values serves one, three and four
    // channels.
    const Image<unsigned char> src = make_image(
        4, 4, format, 4, [&](int x, int y, int) { return grid[static_cast<size_t>(y * 4 + x)]; });
    const Image<unsigned char> out = resized(src, 2, 2, true);
    for (int c = 0; c < src.channels(); ++c) {
      EXPECT_EQ(at(out, 0, 0, c), 0);
      EXPECT_EQ(at(out, 1, 0, c), 1);
      EXPECT_EQ(at(out, 0, 1, c), 9);  // (35 + 2) / 4
      EXPECT_EQ(at(out, 1, 1, c), 7);
    }
  }
}

TEST(BoxResizeTest, KeepAspectCropsTheCentre) {
  // s = 2, ox = 100: output (0, 0) averages columns 100 and 101 of rows 0 and
  // 1; columns outside 100..299 are never read.
  const Image<unsigned char> src = make_image(400, 200, base::kImageFormatRGBA, 16,
                                              [](int x, int y, int c) {
                                                // Columns outside the crop hold 255 and those inside
                                                // stay below 50. A single outside pixel in a box of
                                                // four would lift the mean to at least (255 + 2) / 4
                                                // = 64, which the row check below would notice.
                                                if (x < 100 || x >= 300) return 255;
                                                return (x - 100 + y + c) % 50;
                                              });
  const Image<unsigned char> out = resized(src, 100, 100, false);
  // The four source values are c, 1 + c, 1 + c and 2 + c; with the rounding term the result is (4
  // + 4c + 2) / 4 = 1 + c.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(at(out, 0, 0, c), (0 + 1 + 1 + 2 + 4 * c + 2) / 4);
  for (int x = 0; x < 100; ++x) EXPECT_LT(at(out, x, 50, 0), 50);
}

// When the output is larger, a box would be narrower than one pixel, so it still has to hold one.
// At twice the size, output column x reads source column x / 2.
TEST(BoxResizeTest, EnlargingRepeatsSourcePixels) {
  const Image<unsigned char> src = random_image(3, 2, base::kImageFormatRGB, 4, 5);
  const Image<unsigned char> out = resized(src, 6, 4, true);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(at(out, x, y, c), at(src, x / 2, y / 2, c));
}

// The fast bodies against the portable body, boxes larger than 128 row-steps
// of 16 columns included (where 16-bit lane sums would wrap).
TEST(BoxResizeTest, FastBodiesEqualThePortableBody) {
  struct Case {
    int src_w, src_h, out_w, out_h;
    bool stretch;
  };
  // The 16 x 200 source reduced to one pixel takes 200 row-steps. If a step adds two bytes to a
  // lane, 128 steps reach at most 128 x 510 = 65280, and one more could pass 65535. The last case
  // enlarges, so the bodies also meet boxes of a single pixel.
  const Case cases[] = {{37, 23, 5, 7, true},     {100, 61, 33, 17, false},
                        {16, 200, 1, 1, true},    {640, 480, 24, 18, true},
                        {2000, 300, 1, 1, true},  {50, 50, 49, 3, false},
                        {17, 5, 40, 9, true}};
  for (const Case& k : cases) {
    for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
      SCOPED_TRACE(::testing::Message() << k.src_w << "x" << k.src_h << " -> " << k.out_w
                                        << "x" << k.out_h);
      const Image<unsigned char> src = random_image(k.src_w, k.src_h, format, 1, 11);
      Image<unsigned char> portable(k.out_w, k.out_h, format, 1);
      // The portable result is computed once per case and format, and every other body is held to
      // it byte for byte.
      base::generic::box_resize(portable, src, RowRange{0, k.out_h}, k.stretch);
      Image<unsigned char> twin(k.out_w, k.out_h, format, 1);
      base::twin::box_resize(twin, src, RowRange{0, k.out_h}, k.stretch);
      EXPECT_EQ(samples(twin), samples(portable));
      for (const auto& [name, body] : resize_bodies()) {
        Image<unsigned char> fast(k.out_w, k.out_h, format, 1);
        body(fast, src, RowRange{0, k.out_h}, k.stretch);
        EXPECT_EQ(samples(fast), samples(portable)) << name;
      }
      EXPECT_EQ(samples(resized(src, k.out_w, k.out_h, k.stretch)), samples(portable));
    }
  }
}

// Halving: output widths around the 8 pixels of a vector step, an odd
// stretch that is no halving, keep-aspect crops that keep (the last row
// left out) or lose the 2 × 2 grid, and a row range.
TEST(BoxResizeTest, HalvingEqualsThePortableBody) {
  struct Case {
    int src_w, src_h, out_w, out_h;
    bool stretch;
  };
  const Case cases[] = {{2, 2, 1, 1, true},     {14, 6, 7, 3, true},    {16, 4, 8, 2, true},
                        {34, 10, 17, 5, true},  {35, 11, 17, 5, true},  {640, 480, 320, 240, false},
                        {400, 201, 200, 100, false}, {402, 200, 200, 100, false}};
  int halved = 0;
  for (const Case& k : cases) {
    for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
      SCOPED_TRACE(::testing::Message() << k.src_w << "x" << k.src_h << " -> " << k.out_w
                                        << "x" << k.out_h);
      const Image<unsigned char> src = random_image(k.src_w, k.src_h, format, 1, 13);
      // The source has alignment 1 and so no padding, which leaves no spare bytes after the last
      // pixel for a wide load.
      const image_test::GuardPageImage guarded(src);
      Image<unsigned char> portable(k.out_w, k.out_h, format, 1);
      base::generic::box_resize(portable, src, RowRange{0, k.out_h}, k.stretch);
      EXPECT_EQ(samples(resized(guarded, k.out_w, k.out_h, k.stretch)), samples(portable));
      Image<unsigned char> dst(k.out_w, k.out_h, format, 1);
      // The lower half of the output, rounded up: 3 rows give first 1 and count 2, and a single
      // row gives first 0 and count 1, so the range is not empty.
      const RowRange rows{k.out_h / 2, k.out_h - k.out_h / 2};
      // The spans decide whether the boxes in these rows form a 2 x 2 grid. The halving bodies are
      // called directly, so this condition has to hold first.
      if (base::halves(base::box_spans(dst, src, k.stretch, false),
                       base::box_spans(dst, src, k.stretch, true), rows)) {
        ++halved;
        for (auto body : {base::box_resize_bodies().box_halve, base::twin::box_halve}) {
          // Starts from the finished picture and clears just the rows in the range. The final
          // comparison then shows both that the body filled those rows and that it left the rows
          // above alone.
          Image<unsigned char> part = portable;
          for (int y = rows.first; y < k.out_h; ++y)
            std::fill_n(part.data() + y * part.stride(), part.stride(), 0);
          body(part, guarded, rows);
          EXPECT_EQ(samples(part), samples(portable));
        }
      }
    }
  }
  // Not 2 × 2: the stretch of an odd width, the crop shifted by a column.
  EXPECT_EQ(halved, 12);
}

TEST(BoxResizeTest, BoxesAtTheLastRowStayInsideTheBuffer) {
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatRGB,
                                   base::kImageFormatRGBA}) {
    // The widths 17, 33 and 70 are not multiples of 16, so a body taking 16 columns at a time has
    // to deal with a remainder at the row's end.
    for (int width : {17, 33, 70}) {
      const Image<unsigned char> source = random_image(width, 9, format, 1, 3);
      const image_test::GuardPageImage guarded(source);
      Image<unsigned char> out(5, 3, format, 1);
      // Nine rows become three, so the last output row averages source rows 6 to 8 and reads up to
      // the end of the buffer.
      base::box_resize(out, guarded, RowRange{0, 3}, true);
      Image<unsigned char> expected(5, 3, format, 1);
      base::generic::box_resize(expected, source, RowRange{0, 3}, true);
      EXPECT_EQ(samples(out), samples(expected));
      // The listed bodies handle three and four channels; grayscale is covered by the public entry
      // alone.
      if (format == base::kImageFormatGrayscale) continue;
      for (const auto& [name, body] : resize_bodies()) {
        Image<unsigned char> fast(5, 3, format, 1);
        body(fast, guarded, RowRange{0, 3}, true);
        EXPECT_EQ(samples(fast), samples(expected)) << name;
      }
    }
  }
}

TEST(BoxResizeTest, RowRangesWriteOnlyTheirRowsAndAreChecked) {
  const Image<unsigned char> src = random_image(40, 40, base::kImageFormatRGBA, 1, 2);
  // The fill value 77 marks rows that must stay untouched.
  Image<unsigned char> out = make_image(10, 10, base::kImageFormatRGBA, 1,
                                        [](int, int, int) { return 77; });
  // A range holds a first row and a count, so this one is empty: it passes the checks and writes
  // nothing. The next call writes rows 4 and 5.
  base::box_resize(out, src, RowRange{3, 0}, true);
  base::box_resize(out, src, RowRange{4, 2}, true);
  const Image<unsigned char> whole = resized(src, 10, 10, true);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(at(out, x, y, 0), y == 4 || y == 5 ? at(whole, x, y, 0) : 77);
  // Rows 8 to 10 would run one past the last row, 9.
  EXPECT_THROW(base::box_resize(out, src, RowRange{8, 3}, true), base::CheckException);
  Image<unsigned char> rgb(10, 10, base::kImageFormatRGB, 1);
  // Three channels in the destination against four in the source.
  EXPECT_THROW(base::box_resize(rgb, src, RowRange{0, 1}, true), base::CheckException);
}

}  // namespace
