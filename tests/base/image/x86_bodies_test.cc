// The x86 bodies of the image operations against the twins they stand in
// for: the same bytes over tables of parameters, widths around the vector
// blocks, tight rows that end at a guard page and padded rows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/image/blend_bodies.h"
#include "base/image/compare_bodies.h"
#include "base/image/composite_bodies.h"
#include "base/image/convert_bodies.h"
#include "base/image/filter.h"
#include "base/image/filter_bodies.h"
#include "image_operation_test_util.h"

namespace {

using base::Image;
using image_test::GuardPageImage;
using image_test::random_image;

// The widths lie below, at and above 8 and 32, so whole blocks and leftover pixels both occur; 70
// is 2 x 32 + 6, a tail after more than one block.
constexpr int kWidths[] = {1, 7, 8, 9, 31, 32, 33, 70};

// The sizes are compared first so that memcmp cannot run past the shorter buffer. Width and format
// are not compared, so callers must pass images of the same shape.
bool same_bytes(const Image<unsigned char>& a, const Image<unsigned char>& b) {
  return a.bytes() == b.bytes() && std::memcmp(a.data(), b.data(), a.bytes()) == 0;
}

TEST(X86BodiesTest, ContrastEqualsTheTwin) {
  // Holds the low and high ends of the range for the three colour channels, as fractions of full
  // scale; the test turns them into the form the kernels take.
  struct Levels {
    float lo[3], hi[3];
  };
  // Ordinary, identity, an empty range (infinite factor: 0 x inf is not a
  // number), an inverted range and one a sample wide.
  const Levels table[] = {
      {{0.1f, 0.2f, 0.3f}, {0.9f, 0.8f, 0.7f}}, {{0, 0, 0}, {1, 1, 1}},
      {{0.4f, 0.4f, 0.0f}, {0.4f, 0.4f, 0.0f}}, {{0.9f, 0.6f, 1.0f}, {0.1f, 0.5f, 0.0f}},
      {{0.5f, 0.2f, 0.7f}, {0.5f + 1 / 255.0f, 0.21f, 0.71f}}};
  for (const Levels& l : table)
    for (int width : kWidths)
      for (int alignment : {4, 64}) {
        base::ContrastLevels levels;
        // The low end moves to the 0..255 scale while the factor stays a plain ratio: 0.1 to 0.9
        // gives low 25.5 and factor 1.25. The inverted range 0.9 to 0.1 gives -1.25, and the range
        // one sample wide gives about 255.
        for (int c = 0; c < 3; ++c) {
          levels.low[c] = l.lo[c] * 255.0f;
          levels.factor[c] = 1.0f / (l.hi[c] - l.lo[c]);
        }
        const Image<unsigned char> src =
            random_image(width, 3, base::kImageFormatRGBA, alignment, 3 + width);
        Image<unsigned char> twin = src;
        // Both kernels edit in place, so each needs its own copy of the same pixels.
        GuardPageImage fast(src);
        base::twin::contrast(twin, levels);
        base::avx2::contrast(fast, levels);
        EXPECT_TRUE(same_bytes(twin, fast)) << l.lo[0] << " " << width << " " << alignment;
      }
}

TEST(X86BodiesTest, BlendEqualsTheTwinInEveryModeAndPadding) {
  // Zero and one reach the dodge's divisions by zero and the hue's equal
  // components; 0.5 the hard-light edge.
  const std::array<float, 4> colours[] = {
      {0, 0, 0, 0},          {1, 1, 1, 1},      {0.5f, 0.5f, 0.5f, 0.5f},
      {0.22f, 0.173f, 0.204f, 0.8f}, {1, 0, 0.5f, 0.3f}, {0.9f, 0.95f, 0.05f, 1}};
  // The cast from m covers the blend modes 0 to 5, so a mode added after them needs a higher bound
  // here.
  for (const auto& colour : colours)
    for (int m = 0; m < 6; ++m)
      for (auto color_mode : {base::kBlendColorBackground, base::kBlendColorForeground})
        for (int width : {1, 8, 13, 29})
          for (int alignment : {4, 64}) {
            // The seed follows the mode and the width but not the colour, so for one mode and
            // width all colours are tried on the same noise.
            const Image<unsigned char> src = random_image(
                width, 4, base::kImageFormatRGBA, alignment, 100 + 7 * m + width);
            Image<unsigned char> twin = src;
            GuardPageImage fast(src);
            // The first and last of the four rows lie outside the range, and the comparison
            // includes them, so a body that writes beyond its rows fails.
            const base::RowRange rows{1, 2};
            base::twin::blend(twin, base::BlendMode(m), color_mode, rows, colour);
            base::avx2::blend(fast, base::BlendMode(m), color_mode, rows, colour);
            // The loops make 6 x 6 x 2 x 4 x 2 = 576 cases, so the first mismatch ends the test
            // instead of flooding the log.
            ASSERT_TRUE(same_bytes(twin, fast))
                << colour[0] << " " << m << " " << color_mode << " " << width << " " << alignment;
          }
}

TEST(X86BodiesTest, FilterEqualsTheTwin) {
  // Sums inside 0..255, far outside both ways, and not a number.
  base::FilterMatrix wild{};
  // The coefficients repeat -3.5, 0, 3.5, which pushes sums far past both ends of the byte range.
  for (int i = 0; i < 20; ++i) wild[i] = (i % 3 - 1) * 3.5f;
  base::FilterMatrix nan = base::sepia_matrix(0.3f);
  // One coefficient that is not a number in an otherwise ordinary matrix checks that both bodies
  // turn such a sum into the same byte.
  nan[6] = std::nanf("");
  const base::FilterMatrix table[] = {base::sepia_matrix(0.8f), base::saturate_matrix(1.7f),
                                      base::contrast_matrix(2.5f), base::brightness_matrix(0.2f),
                                      wild, nan};
  for (const base::FilterMatrix& m : table)
    for (int width : kWidths) {
      const Image<unsigned char> src =
          random_image(width, 4, base::kImageFormatRGBA, 1, 70 + width);
      Image<unsigned char> twin = src;
      GuardPageImage fast(src);
      // Row 0 stays out of the range and must keep its source bytes in both images.
      base::twin::filter(twin, m, base::RowRange{1, 3});
      base::avx2::filter(fast, m, base::RowRange{1, 3});
      EXPECT_TRUE(same_bytes(twin, fast)) << m[0] << " " << width;
    }
}

TEST(X86BodiesTest, GrayscaleEqualsTheTwin) {
  for (auto format : {base::kImageFormatRGBA, base::kImageFormatRGB})
    for (int width : kWidths) {
      const Image<unsigned char> src = random_image(width, 3, format, 1, 9 + width);
      // Extremes first: every channel at 255 is the largest sum.
      Image<unsigned char> source = src;
      // Only the first row becomes white, and the other two keep their noise. With an alignment of
      // 1 the row is width x channels bytes, 21 for seven RGB pixels.
      std::memset(source.data(), 255, static_cast<size_t>(width) * source.channels());
      Image<unsigned char> twin(width, 3, base::kImageFormatGrayscale, 1);
      // The guard page follows the destination here, so it catches a store that runs past the last
      // grey sample.
      GuardPageImage fast(Image<unsigned char>(width, 3, base::kImageFormatGrayscale, 1));
      base::twin::convert_grayscale(twin, source);
      base::avx2::convert_grayscale(fast, source);
      EXPECT_TRUE(same_bytes(twin, fast)) << format << " " << width;
    }
}

// There is no twin in this test; the expected bytes are read straight from the source.
TEST(X86BodiesTest, RgbaToRgbKeepsTheColourBytes) {
  for (int width : kWidths) {
    const Image<unsigned char> src = random_image(width, 3, base::kImageFormatRGBA, 64, width);
    // The output rows are tight, so a store wider than the last three-byte pixel would reach the
    // guard page.
    GuardPageImage out(Image<unsigned char>(width, 3, base::kImageFormatRGB, 1));
    base::avx2::convert_rgba_to_rgb(out, src);
    // Each image is indexed by its own stride and pixel size: pixel 2 is read at byte 8 of its
    // source row and expected at byte 6 of the output row.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out.data()[static_cast<size_t>(y) * out.stride() + x * 3 + c],
                    src.data()[static_cast<size_t>(y) * src.stride() + x * 4 + c])
              << width << " " << x << " " << c;
  }
}

TEST(X86BodiesTest, CountWithinCountsEveryDifferenceAtTheLimit) {
  for (int width : kWidths)
    for (int channels : {1, 3, 4}) {
      // For three and four channels the count itself is cast to the format, which relies on those
      // enum values being equal to their channel counts.
      const auto format = base::ImageFormat(channels == 1 ? base::kImageFormatGrayscale
                                                          : channels);
      const Image<unsigned char> a = random_image(width, 3, format, 64, 50 + width);
      // The same seed makes b start equal to a, so the offsets below decide the differences. An
      // offset that leaves the byte range wraps in the cast: 2 - 4 becomes 254, a difference of
      // 252.
      Image<unsigned char> b = random_image(width, 3, format, 64, 50 + width);
      // Differences of 0..4 both ways, and a few of 255 (0 against 255).
      for (size_t i = 0; i < b.bytes(); ++i)
        b.data()[i] = static_cast<unsigned char>(i % 29 == 0 ? (a.data()[i] < 128 ? 255 : 0)
                                                             : a.data()[i] + int(i % 9) - 4);
      // Counts pixel bytes only, so row padding stays out of both the expected and the tested
      // count.
      const size_t row_bytes = static_cast<size_t>(width) * channels;
      // 0 accepts equal bytes only and 255 accepts everything. The limits above 127 would expose a
      // comparison that treats bytes as signed.
      for (int limit : {0, 1, 3, 254, 255}) {
        uint64_t expected = 0;
        for (int y = 0; y < 3; ++y)
          for (size_t i = 0; i < row_bytes; ++i) {
            const size_t at = static_cast<size_t>(y) * a.stride() + i;
            // The comparison adds 1 or 0, and a difference equal to the limit counts.
            expected += std::abs(a.data()[at] - b.data()[at]) <= limit;
          }
        EXPECT_EQ(base::avx2::count_within(a, b, row_bytes, limit), expected)
            << width << " " << channels << " " << limit;
      }
    }
}

}  // namespace
