/*
 * Tests median threshold bitmap alignment from the bottom up: single bitmaps and downsampling, the
 * shift between two pyramids, then the shifts of a whole series. Inputs come from pattern() and
 * moved(), so the right answer is known beforehand. A shift (dx, dy) means that pixel (x, y) of
 * the later image shows pixel (x + dx, y + dy) of the earlier one.
 */
#include "veltrix/hdr/mtb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/image/image_format.h"
#include "veltrix/check_exception.h"

namespace veltrix::hdr {
namespace {

using base::Image;

// A seeded blocky grey pattern: several blocks per pyramid level.
Image<unsigned char> pattern(int w, int h, uint32_t seed) {
  Image<unsigned char> image(w, h, base::kImageFormatGrayscale, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels of one 5 x 4 block share this hash. The arithmetic is unsigned, so overflow wraps
      // and the pattern is the same on each run.
      uint32_t v = ((x / 5) * 73856093u) ^ ((y / 4) * 19349663u) ^ seed;
      v = (v ^ (v >> 13)) * 0x5bd1e995u;
      // Mixing in x + y gives detail inside the blocks, so a shift by one pixel is visible away
      // from block edges too.
      image.data()[y * image.stride() + x] = static_cast<unsigned char>((v >> 16) ^ (x + y));
    }
  return image;
}

// `source` moved: pixel (x, y) shows source pixel (x + dx, y + dy), edges
// repeated.
Image<unsigned char> moved(const Image<unsigned char>& source, int dx, int dy) {
  Image<unsigned char> out(source.width(), source.height(), source.format(), 1);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      int sx = std::clamp(x + dx, 0, source.width() - 1);
      int sy = std::clamp(y + dy, 0, source.height() - 1);
      out.data()[y * out.stride() + x] = source.data()[sy * source.stride() + sx];
    }
  return out;
}

// Three equal channels: a grey conversion whose weights add up to one gives the original level
// back.
Image<unsigned char> as_rgb(const Image<unsigned char>& grey) {
  Image<unsigned char> rgb(grey.width(), grey.height(), base::kImageFormatRGB, 256);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x)
      for (int c = 0; c < 3; ++c)
        rgb.data()[y * rgb.stride() + 3 * x + c] = grey.data()[y * grey.stride() + x];
  return rgb;
}

TEST(MtbTest, BitmapsAndDownsampling) {
  Image<unsigned char> uniform(9, 4, base::kImageFormatGrayscale, 1);
  std::fill(uniform.data(), uniform.data() + uniform.bytes(), 77);
  Image<unsigned char> bitmap;
  median_threshold_bitmap(&uniform, &bitmap);
  ASSERT_EQ(bitmap.width(), 9);
  ASSERT_EQ(bitmap.stride(), 9);
  // The median is 77 and no pixel lies above it, so the comparison must be strict for the bitmap
  // to be blank.
  for (int i = 0; i < 36; ++i) EXPECT_EQ(bitmap.data()[i], 0);

  Image<unsigned char> ramp(4, 1, base::kImageFormatGrayscale, 1);
  const unsigned char levels[] = {10, 20, 30, 40};
  std::copy(levels, levels + 4, ramp.data());
  median_threshold_bitmap(&ramp, &bitmap);
  // Only 30 and 40 are set: the threshold is at least 20 and below 30.
  EXPECT_EQ(std::vector<int>(bitmap.data(), bitmap.data() + 4), (std::vector<int>{0, 0, 1, 1}));

  Image<unsigned char> rgb(4, 4, base::kImageFormatRGB, 1);
  EXPECT_THROW(median_threshold_bitmap(&rgb, &bitmap), CheckException);

  // 7 x 5 halves to 3 x 2; the odd last column and row are dropped.
  Image<unsigned char> odd = pattern(7, 5, 1), half;
  downsample_by_two(&odd, &half);
  ASSERT_EQ(half.width(), 3);
  ASSERT_EQ(half.height(), 2);
  auto at = [&](int x, int y) { return int{odd.data()[y * odd.stride() + x]}; };
  // Sample (2, 1) covers columns 4 and 5 of rows 2 and 3, and the mean is rounded down.
  EXPECT_EQ(half.data()[half.stride() + 2],
            (at(4, 2) + at(5, 2) + at(4, 3) + at(5, 3)) >> 2);
}

TEST(MtbTest, PairShifts) {
  Image<unsigned char> reference = pattern(96, 80, 7);
  BitmapPyramid a, b;
  build_bitmap_pyramid(as_rgb(reference), &a);
  // The levels are 96, 48, 24 and 12 pixels wide.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[3].width(), 12);
  // Starting from 9 shows that the results are overwritten, not added to.
  int sx = 9, sy = 9;
  align_exposure_pair_tbb(a, a, &sx, &sy);
  EXPECT_EQ(sx, 0);
  EXPECT_EQ(sy, 0);
  // Content moved 3 right and 2 up: pixel (x, y) shows reference (x - 3, y + 2).
  build_bitmap_pyramid(as_rgb(moved(reference, -3, 2)), &b);
  align_exposure_pair_tbb(a, b, &sx, &sy);
  EXPECT_EQ(sx, -3);
  EXPECT_EQ(sy, 2);
}

// All nine candidates tie on blank bitmaps: the first, (-1, -1), wins.
TEST(MtbTest, TiesGoToTheLowestIndex) {
  Image<unsigned char> blank(16, 16, base::kImageFormatGrayscale, 1);
  std::fill(blank.data(), blank.data() + blank.bytes(), 0);
  // Here the shift is input as well as output: the candidates lie around it, so it must be set
  // before the call.
  int sx = 0, sy = 0;
  improve_current_shift_tbb(blank, blank, &sx, &sy);
  EXPECT_EQ(sx, -1);
  EXPECT_EQ(sy, -1);
}

TEST(MtbTest, ShiftsAccumulateFromTheFirstExposure) {
  Image<unsigned char> first = pattern(128, 96, 3);
  Image<unsigned char> second = moved(first, 1, 0);    // (1, 0) to the first
  Image<unsigned char> third = moved(second, 2, -1);   // (2, -1) to the second
  std::vector<Image<unsigned char>> series;
  for (const auto* grey : {&first, &second, &third}) series.push_back(as_rgb(*grey));
  std::vector<int> dx, dy;
  // Neighbours are aligned and their shifts summed: the third image gets (1, 0) + (2, -1) = (3,
  // -1).
  align_exposures_tbb(series, &dx, &dy);
  EXPECT_EQ(dx, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(dy, (std::vector<int>{0, 0, -1}));
}

}  // namespace
}  // namespace veltrix::hdr
