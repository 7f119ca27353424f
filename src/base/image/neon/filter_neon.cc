/*
 * Applies a colour matrix of four rows by five columns to RGBA pixels in place, within the given
 * rows only. Every output channel, alpha included, is a weighted sum of the four input channels
 * plus a constant. Eight pixels go through at a time, and generic::filter_pixel handles the rest
 * of each row.
 */
#include "base/image/filter_bodies.h"

#include <arm_neon.h>

#include <cstdint>

#include "base/check_exception.h"

namespace base::neon {

void filter(Image<unsigned char>& image, const FilterMatrix& m, RowRange rows) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  float32x4_t constant[4];
  float32x4_t weight[4][4];
  for (int k = 0; k < 4; ++k) {
    // The fifth column is an offset in units of full scale, so 0.5 adds 127.5.
    constant[k] = vdupq_n_f32(255.0f * m[5 * k + 4]);
    for (int i = 0; i < 4; ++i) weight[k][i] = vdupq_n_f32(m[5 * k + i]);
  }
  const int whole = image.width() / 8 * 8;
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    int x = 0;
    for (; x < whole; x += 8, p += 32) {
      const uint8x8x4_t in = vld4_u8(p);
      float32x4_t low[4], high[4];
      for (int i = 0; i < 4; ++i) {
        const uint16x8_t wide = vmovl_u8(in.val[i]);
        low[i] = vcvtq_f32_u32(vmovl_u16(vget_low_u16(wide)));
        high[i] = vcvtq_f32_u32(vmovl_u16(vget_high_u16(wide)));
      }
      uint8x8x4_t out;
      for (int k = 0; k < 4; ++k) {
        float32x4_t a = constant[k], b = constant[k];
        for (int i = 0; i < 4; ++i) {
          a = vfmaq_f32(a, low[i], weight[k][i]);
          b = vfmaq_f32(b, high[i], weight[k][i]);
        }
        // Saturating narrowing all the way, so out-of-range sums clamp.
        const int16x8_t narrow =
            vcombine_s16(vqmovn_s32(vcvtq_s32_f32(a)), vqmovn_s32(vcvtq_s32_f32(b)));
        out.val[k] = vqmovun_s16(narrow);
      }
      vst4_u8(p, out);
    }
    for (; x < image.width(); ++x, p += 4) generic::filter_pixel(p, m);
  }
}

}  // namespace base::neon
