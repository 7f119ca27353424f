#include "base/image/bilinear_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace base::neonfp16 {

namespace {

// fma(fy, bottom - top, top) of the eight lanes in half precision, top and
// bottom each fma(fx, right - left, left); the samples come from 16-byte
// planes through the lane indices (index 16 reads as 0) and convert exactly.
inline uint8x8_t lanes(uint8x16_t row0, uint8x16_t row1, uint8x8_t left, uint8x8_t right,
                       float16x8_t fx, float16x8_t fy) {
  const auto widen = [](uint8x16_t plane, uint8x8_t index) {
    return vcvtq_f16_u16(vmovl_u8(vqtbl1_u8(plane, index)));
  };
  const float16x8_t tl = widen(row0, left), tr = widen(row0, right);
  const float16x8_t bl = widen(row1, left), br = widen(row1, right);
  const float16x8_t top = vfmaq_f16(tl, fx, vsubq_f16(tr, tl));
  const float16x8_t bottom = vfmaq_f16(bl, fx, vsubq_f16(br, bl));
  const float16x8_t v = vfmaq_f16(top, fy, vsubq_f16(bottom, top));
  // Round to nearest even, unsigned, saturated to a byte.
  return vqmovn_u16(vcvtnq_u16_f16(v));
}

void lane_kernel(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  const int channels = src.channels();
  const int width = dst.width();
  const float xscale = static_cast<float>(src.width()) / static_cast<float>(width);
  const float yscale = static_cast<float>(src.height()) / static_cast<float>(dst.height());
  const std::vector<BilinearColumnHalf> table = bilinear_columns_half(src.width(), width);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const BilinearSample row = bilinear_sample(y, yscale, src.height());
    const uint8_t* r0 = src.data() + static_cast<size_t>(row.i0) * src.stride();
    const uint8_t* r1 = src.data() + static_cast<size_t>(row.i1) * src.stride();
    const float16x8_t fy = vdupq_n_f16(static_cast<float16_t>(row.fraction));
    uint8_t* out_row = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int h = 0; h < width; h += 8) {
      const BilinearColumnHalf& group = table[static_cast<size_t>(h / 8)];
      const int count = std::min(8, width - h);
      uint8_t* out = out_row + static_cast<size_t>(h) * channels;
      if (group.portable) {
        for (int k = 0; k < count; ++k)
          generic::bilinear_pixel(src, row, bilinear_sample(h + k, xscale, src.width()),
                                  out + k * channels);
        continue;
      }
      const uint8x8_t left = vld1_u8(group.offset);
      const uint8x8_t right = vadd_u8(left, vdup_n_u8(1));
      // The fractions are binary16 values already: the conversion is exact.
      const float16x8_t fx = vcombine_f16(vcvt_f16_f32(vld1q_f32(group.fraction)),
                                          vcvt_f16_f32(vld1q_f32(group.fraction + 4)));
      const size_t start = static_cast<size_t>(group.start) * channels;
      uint8_t bytes[32];
      if (channels == 1) {
        vst1_u8(bytes, lanes(vld1q_u8(r0 + start), vld1q_u8(r1 + start), left, right, fx, fy));
      } else {
        const uint8x16x4_t top = vld4q_u8(r0 + start);
        const uint8x16x4_t bottom = vld4q_u8(r1 + start);
        uint8x8x4_t pixels;
        for (int c = 0; c < 4; ++c)
          pixels.val[c] = lanes(top.val[c], bottom.val[c], left, right, fx, fy);
        vst4_u8(bytes, pixels);
      }
      std::memcpy(out, bytes, static_cast<size_t>(count) * channels);
    }
  }
}

}  // namespace

void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  if (rows.count <= 0 || dst.width() <= 0 || src.height() <= 0) return;
  if (bilinear_fast_declines(src, dst) || bilinear_exact_half(src, dst)) {
    // The portable body, or the integer shortcut that every fast body shares.
    neon::bilinear_rows(src, dst, rows);
    return;
  }
  lane_kernel(src, dst, rows);
}

}  // namespace base::neonfp16
