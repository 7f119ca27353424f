/*
 * Rotates a four-byte-per-pixel image by walking over the output and sampling the source with
 * bilinear interpolation. Each output position is turned about the output's centre and moved to
 * the source's centre, and the four surrounding pixels are then blended. Every row computes its
 * own starting position, so separate row ranges can be processed independently.
 */
#include "base/image/rotate_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace base::neon {

void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  const int sw = src.width(), sh = src.height();
  if (rows.count <= 0 || dst.width() <= 0 || sw <= 0 || sh <= 0) return;
  if (sw == 1) {
    // No pixel pair to load: the column is its own neighbour.
    twin::rotate_rows(src, dst, rows, cos_theta, sin_theta);
    return;
  }
  const float half_dw = static_cast<float>(dst.width() / 2);
  const float half_dh = static_cast<float>(dst.height() / 2);
  // The two bases fold the shift to the output's centre into constants, so a row start needs only
  // one multiply-add per coordinate.
  const float x_base = -half_dh * sin_theta - cos_theta * half_dw;
  const float y_base = half_dw * sin_theta - half_dh * cos_theta;
  const float half_sw = static_cast<float>(sw / 2), half_sh = static_cast<float>(sh / 2);
  for (int i = rows.first; i < rows.first + rows.count; ++i) {
    float sx = std::fma(static_cast<float>(i), sin_theta, x_base) + half_sw;
    float sy = std::fma(static_cast<float>(i), cos_theta, y_base) + half_sh;
    uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
    // One step to the right in the output moves the source position by (cos, -sin).
    for (int j = 0; j < dst.width(); ++j, sx += cos_theta, sy -= sin_theta) {
      // Stopping at sw - 2 keeps the eight-byte load inside the row. At sx = sw - 1 the fraction
      // becomes 1, which selects the last pixel.
      const int x0 = std::max(std::min(static_cast<int>(sx), sw - 2), 0);
      const int y0 = std::max(std::min(static_cast<int>(sy), sh - 1), 0);
      // The last row acts as its own lower neighbour, so nothing below the image is read.
      const int y1 = y0 + 1 == sh ? y0 : y0 + 1;
      // Fractions are measured from the clamped position and can leave 0..1 outside the source, so
      // the blend may leave the byte range and needs the saturation below.
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      // Two adjacent pixels of each row, widened to four lanes per pixel.
      const uint16x8_t top = vmovl_u8(
          vld1_u8(src.data() + static_cast<size_t>(y0) * src.stride() + x0 * 4));
      const uint16x8_t bottom = vmovl_u8(
          vld1_u8(src.data() + static_cast<size_t>(y1) * src.stride() + x0 * 4));
      const float32x4_t p00 = vcvtq_f32_u32(vmovl_u16(vget_low_u16(top)));
      const float32x4_t p01 = vcvtq_f32_u32(vmovl_high_u16(top));
      const float32x4_t p10 = vcvtq_f32_u32(vmovl_u16(vget_low_u16(bottom)));
      const float32x4_t p11 = vcvtq_f32_u32(vmovl_high_u16(bottom));
      const float32x4_t a = vfmaq_n_f32(p00, vsubq_f32(p01, p00), fx);
      const float32x4_t b = vfmaq_n_f32(p10, vsubq_f32(p11, p10), fx);
      const float32x4_t v = vfmaq_n_f32(a, vsubq_f32(b, a), fy);
      // Truncation to unsigned (negative gives 0), saturated to a byte.
      const uint8x8_t bytes =
          vqmovn_u16(vcombine_u16(vqmovn_u32(vcvtq_u32_f32(v)), vdup_n_u16(0)));
      const uint32_t pixel = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
      std::memcpy(out + j * 4, &pixel, 4);
    }
  }
}

}  // namespace base::neon
