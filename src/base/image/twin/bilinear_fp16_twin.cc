/*
 * Scales rows of an 8-bit image to the destination's size by bilinear interpolation in scalar
 * code, holding intermediate values in binary16. Special cases leave first: declined images go to
 * the generic rule and exact halving to the integer shortcut. Otherwise a table built once per
 * call gives a source window, offsets and fractions for each group of eight output columns. A
 * pixel is then interpolated horizontally in two source rows and vertically between the two
 * results.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/image/bilinear_bodies.h"
#include "base/image/twin/binary16.h"

namespace base::twin {

namespace {

// The difference of two binary16 values rounded to binary16 (exact in
// double first).
inline float difference(float p, float q) {
  return to_binary16(static_cast<double>(p) - static_cast<double>(q));
}

// Round to nearest, ties to even, saturated to a byte.
inline uint8_t to_byte(float v) {
  const float r = std::nearbyint(v);
  // Written as a negation so that not-a-number also returns 0 and never reaches the cast.
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

}  // namespace

void bilinear_rows_fp16(const Image<unsigned char>& src, Image<unsigned char>& dst,
                        RowRange rows) {
  if (rows.count <= 0 || dst.width() <= 0 || src.height() <= 0) return;
  if (bilinear_fast_declines(src, dst)) {
    generic::bilinear_rows(src, dst, rows);
    return;
  }
  if (bilinear_exact_half(src, dst)) {
    // The shortcut is integer arithmetic, the same in every fast body.
    bilinear_rows(src, dst, rows);
    return;
  }
  const int channels = src.channels();
  const float xscale = static_cast<float>(src.width()) / static_cast<float>(dst.width());
  const float yscale = static_cast<float>(src.height()) / static_cast<float>(dst.height());
  const std::vector<BilinearColumnHalf> table = bilinear_columns_half(src.width(), dst.width());
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const BilinearSample row = bilinear_sample(y, yscale, src.height());
    const uint8_t* r0 = src.data() + static_cast<size_t>(row.i0) * src.stride();
    const uint8_t* r1 = src.data() + static_cast<size_t>(row.i1) * src.stride();
    // binary16_fma relies on operands of at most 11 significant bits, so the row fraction is
    // rounded first.
    const float fy = to_binary16(row.fraction);
    uint8_t* out_row = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int h = 0; h < dst.width(); h += 8) {
      const BilinearColumnHalf& group = table[static_cast<size_t>(h / 8)];
      // The last group may be partial: for width 10, the group at h = 8 handles only k = 0 and 1.
      for (int k = 0; k < 8 && h + k < dst.width(); ++k) {
        uint8_t* out = out_row + static_cast<size_t>(h + k) * channels;
        if (group.portable) {
          generic::bilinear_pixel(src, row, bilinear_sample(h + k, xscale, src.width()), out);
          continue;
        }
        const int offset = group.offset[k];
        const size_t left = static_cast<size_t>(group.start + offset) * channels;
        // The window holds 16 pixels. At offset 15 the right neighbour falls outside it and reads
        // as 0, so the lerp gives tl - fx * tl.
        const bool inside = offset + 1 < 16;
        const float fx = group.fraction[k];
        for (int c = 0; c < channels; ++c) {
          const float tl = r0[left + c], bl = r1[left + c];
          const float tr = inside ? r0[left + channels + c] : 0.0f;
          const float br = inside ? r1[left + channels + c] : 0.0f;
          // Differences of bytes are exact in binary16.
          const float top = binary16_fma(fx, tr - tl, tl);
          const float bottom = binary16_fma(fx, br - bl, bl);
          out[c] = to_byte(binary16_fma(fy, difference(bottom, top), top));
        }
      }
    }
  }
}

}  // namespace base::twin
