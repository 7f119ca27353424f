#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/image/bilinear_bodies.h"

namespace base::twin {

namespace {

// (p + q + 1) >> 1.
inline uint8_t round_half(uint32_t p, uint32_t q) { return static_cast<uint8_t>((p + q + 1) >> 1); }

// Round to nearest, ties to even, saturated to a byte.
inline uint8_t to_byte(float v) {
  const float r = std::nearbyint(v);
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

void exact_half(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  const int channels = src.channels();
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const uint8_t* r0 = src.data() + static_cast<size_t>(2 * y) * src.stride();
    const uint8_t* r1 = r0 + src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < dst.width(); ++x)
      for (int c = 0; c < channels; ++c) {
        const size_t left = static_cast<size_t>(2 * x) * channels + c;
        const size_t right = left + channels;
        out[x * channels + c] =
            round_half(round_half(r0[left], r0[right]), round_half(r1[left], r1[right]));
      }
  }
}

}  // namespace

void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  if (rows.count <= 0 || dst.width() <= 0 || src.height() <= 0) return;
  if (bilinear_fast_declines(src, dst)) {
    generic::bilinear_rows(src, dst, rows);
    return;
  }
  if (bilinear_exact_half(src, dst)) {
    exact_half(src, dst, rows);
    return;
  }
  const int channels = src.channels();
  const float xscale = static_cast<float>(src.width()) / static_cast<float>(dst.width());
  const float yscale = static_cast<float>(src.height()) / static_cast<float>(dst.height());
  const std::vector<BilinearColumn> table = bilinear_columns(src.width(), dst.width());
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const BilinearSample row = bilinear_sample(y, yscale, src.height());
    const uint8_t* r0 = src.data() + static_cast<size_t>(row.i0) * src.stride();
    const uint8_t* r1 = src.data() + static_cast<size_t>(row.i1) * src.stride();
    const float fy = row.fraction;
    uint8_t* out_row = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int h = 0; h < dst.width(); h += 4) {
      const BilinearColumn& group = table[static_cast<size_t>(h / 4)];
      for (int k = 0; k < 4 && h + k < dst.width(); ++k) {
        uint8_t* out = out_row + static_cast<size_t>(h + k) * channels;
        if (group.portable) {
          generic::bilinear_pixel(src, row, bilinear_sample(h + k, xscale, src.width()), out);
          continue;
        }
        const int offset = group.offset[k];
        const size_t left = static_cast<size_t>(group.start + offset) * channels;
        const bool inside = offset + 1 < 16;
        const float fx = group.fraction[k];
        for (int c = 0; c < channels; ++c) {
          const float tl = r0[left + c], bl = r1[left + c];
          const float tr = inside ? r0[left + channels + c] : 0.0f;
          const float br = inside ? r1[left + channels + c] : 0.0f;
          const float top = std::fma(fx, tr - tl, tl);
          const float bottom = std::fma(fx, br - bl, bl);
          out[c] = to_byte(std::fma(fy, bottom - top, top));
        }
      }
    }
  }
}

}  // namespace base::twin
