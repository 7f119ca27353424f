/*
 * Blurs each pixel with a square window whose radius comes from the guide image. blur first builds
 * a table of running sums over the whole source, then reads each window's sum from four table
 * entries, so the table must be complete before the second pass starts. The public function checks
 * the input and picks the width of the sums from the pixel count.
 */
#include "base/image/box_blur.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/check_exception.h"
#include "base/image/convolve_schedule.h"
#include "base/image/image_operation.h"

namespace base {

namespace {

// Window sums from a summed-area table of channels 0..2: exact integers, as
// summing each window directly gives, at a cost that does not grow with
// the radius. Sum is wide enough for 255 times the pixel count (unsigned
// wrap-around in the table cancels in the differences).
template <typename Sum>
void blur(const Image<unsigned char>& src, const Image<unsigned char>& guide, int64_t reference,
          int64_t strength, Image<unsigned char>& result) {
  const int w = src.width(), h = src.height(), c = src.channels();
  // Entry (x, y) holds the sum of the pixels left of x and above y, hence one extra column and
  // row. The loop below does not write row 0 or column 0, which stand for empty sums and must read
  // as 0.
  const size_t row = static_cast<size_t>(w + 1) * 3;
  convolution::Scratch scratch(1);
  Sum* table = scratch.add<Sum>(row * (h + 1));
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    Sum running[3] = {0, 0, 0};
    Sum* above = table + static_cast<size_t>(y) * row;
    Sum* here = above + row;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        running[k] += in[x * c + k];
        here[(x + 1) * 3 + k] = above[(x + 1) * 3 + k] + running[k];
      }
  }
  const int64_t largest = std::max(w, h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* g = guide.data() + static_cast<size_t>(y) * guide.stride();
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = result.data() + static_cast<size_t>(y) * result.stride();
    for (int x = 0; x < w; ++x) {
      // Radii beyond the image cut to the same window.
      const int64_t r =
          std::min(std::abs(int64_t{g[static_cast<size_t>(x) * guide.channels()]} - reference) *
                       strength / 510,
                   largest);
      // The window is half-open: with w = 10, x = 1 and r = 3 it runs from 0 to 5, five columns.
      // It includes the pixel itself, so count is never 0.
      const int x0 = static_cast<int>(std::max<int64_t>(x - r, 0));
      const int x1 = static_cast<int>(std::min<int64_t>(x + r, w - 1)) + 1;
      const int y0 = static_cast<int>(std::max<int64_t>(y - r, 0));
      const int y1 = static_cast<int>(std::min<int64_t>(y + r, h - 1)) + 1;
      const Sum count = static_cast<Sum>(x1 - x0) * static_cast<Sum>(y1 - y0);
      const Sum* top = table + static_cast<size_t>(y0) * row;
      const Sum* bottom = table + static_cast<size_t>(y1) * row;
      for (int k = 0; k < 3; ++k) {
        // Taking away the strips left of and above the window removes their shared corner twice,
        // so it is added back.
        const Sum sum = bottom[x1 * 3 + k] - bottom[x0 * 3 + k] - top[x1 * 3 + k] + top[x0 * 3 + k];
        out[x * c + k] = static_cast<uint8_t>(sum / count);
      }
      if (c == 4) out[x * c + 3] = in[x * c + 3];
    }
  }
}

}  // namespace

Image<unsigned char> variable_radius_box_blur(const Image<unsigned char>& src,
                                              const Image<unsigned char>& guide, int reference,
                                              int strength) {
  BASE_CHECK(src.channels() == 3 || src.channels() == 4);
  // A negative strength would give a negative radius and an empty window.
  BASE_CHECK(strength >= 0);
  BASE_CHECK(guide.width() >= src.width() && guide.height() >= src.height());
  Image<unsigned char> result = make_output_image(src, src.width(), src.height(), src.format());
  if (src.width() == 0 || src.height() == 0) return result;
  // The 32-bit table holds up to 16843009 pixels, as 255 times that is UINT32_MAX. Widening the
  // first factor keeps the product from overflowing int.
  if (int64_t{src.width()} * src.height() * 255 <= UINT32_MAX)
    blur<uint32_t>(src, guide, reference, strength, result);
  else
    blur<uint64_t>(src, guide, reference, strength, result);
  return result;
}

}  // namespace base
