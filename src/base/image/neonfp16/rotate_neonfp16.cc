/*
 * Rotates a four-channel image by walking the destination and mixing the four source pixels around
 * each mapped position. Coordinates are computed in single precision, four pixels at a time, while
 * pair interpolates two pixels at once in half precision. Rows are handled in bands, each cut into
 * tiles; the columns left over after whole groups of four go to generic::rotate_pixel once the
 * band's tiles are done.
 */
#include "base/image/rotate_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace base::neonfp16 {

namespace {

// A small tile reads a compact patch of the source, where a full row at a steep angle would cross
// many source rows.
constexpr int kTileRows = 16;
// Must be a multiple of 4: the inner loop writes four pixels per step and would otherwise run past
// the tile's end.
constexpr int kTileColumns = 64;

// Two destination pixels (eight channels) from their four neighbours and
// their fractions, in half precision; truncation to 0..255.
inline uint8x8_t pair(uint8x8_t q00, uint8x8_t q01, uint8x8_t q10, uint8x8_t q11,
                      float16x8_t fx, float16x8_t fy) {
  const float16x8_t p00 = vcvtq_f16_u16(vmovl_u8(q00)), p01 = vcvtq_f16_u16(vmovl_u8(q01));
  const float16x8_t p10 = vcvtq_f16_u16(vmovl_u8(q10)), p11 = vcvtq_f16_u16(vmovl_u8(q11));
  // Mixes along x in the upper and lower row, then along y: samples 100 and 200 with fx 0.25 give
  // 125.
  const float16x8_t a = vfmaq_f16(p00, vsubq_f16(p01, p00), fx);
  const float16x8_t b = vfmaq_f16(p10, vsubq_f16(p11, p10), fx);
  const float16x8_t v = vfmaq_f16(a, vsubq_f16(b, a), fy);
  return vqmovn_u16(vcvtq_u16_f16(v));
}

// Lanes 2k and 2k + 1 of `v` each repeated over four channels.
inline float16x8_t spread(float16x4_t v, int first) {
  // `first` is a lane number, 0 or 2: for 0 the result is lane 0 four times, then lane 1 four
  // times.
  return first == 0 ? vcombine_f16(vdup_lane_f16(v, 0), vdup_lane_f16(v, 1))
                    : vcombine_f16(vdup_lane_f16(v, 2), vdup_lane_f16(v, 3));
}

}  // namespace

void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  const int sw = src.width(), sh = src.height(), dw = dst.width();
  // Positive sizes are also what keep sw - 1 and sh - 1 from wrapping as unsigned values below.
  if (rows.count <= 0 || dw <= 0 || sw <= 0 || sh <= 0) return;
  const float half_dw = static_cast<float>(dw / 2);
  const float half_dh = static_cast<float>(dst.height() / 2);
  // The bases are the rotated offset of destination pixel (0, 0) from the centre, so pixel (dw /
  // 2, height / 2) maps to (sw / 2, sh / 2), up to rounding. The halves are integer divisions: a
  // width of 5 gives 2.
  const float x_base = -half_dh * sin_theta - cos_theta * half_dw;
  const float y_base = half_dw * sin_theta - half_dh * cos_theta;
  const float half_sw = static_cast<float>(sw / 2), half_sh = static_cast<float>(sh / 2);
  const float32x4_t step_x = vdupq_n_f32(4.0f * cos_theta);
  const float32x4_t step_y = vdupq_n_f32(4.0f * sin_theta);
  const float lane_index[4] = {0.0f, 1.0f, 2.0f, 3.0f};
  const float32x4_t lane = vld1q_f32(lane_index);
  const uint32x4_t last_x = vdupq_n_u32(static_cast<uint32_t>(sw - 1));
  const uint32x4_t last_y = vdupq_n_u32(static_cast<uint32_t>(sh - 1));
  // For dw 70 this is 68, leaving 2 columns to the scalar loop.
  const int vector_columns = dw - dw % 4;
  const int end_row = rows.first + rows.count;
  for (int band = rows.first; band < end_row; band += kTileRows) {
    const int band_end = std::min(band + kTileRows, end_row);
    for (int tile = 0; tile < vector_columns; tile += kTileColumns) {
      const int tile_end = std::min(tile + kTileColumns, vector_columns);
      for (int i = band; i < band_end; ++i) {
        const float sx0 = std::fma(static_cast<float>(i), sin_theta, x_base) + half_sw;
        const float sy0 = std::fma(static_cast<float>(i), cos_theta, y_base) + half_sh;
        // Each tile starts from its own column numbers, so rounding from the repeated steps builds
        // up over at most 16 groups. The tile width therefore influences the last bits of the
        // coordinates.
        const float32x4_t columns = vaddq_f32(lane, vdupq_n_f32(static_cast<float>(tile)));
        float32x4_t sx = vaddq_f32(vdupq_n_f32(sx0), vmulq_n_f32(columns, cos_theta));
        float32x4_t sy = vsubq_f32(vdupq_n_f32(sy0), vmulq_n_f32(columns, sin_theta));
        uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
        for (int j = tile; j < tile_end; j += 4) {
          // The conversion truncates and turns negatives into 0, and the minimum caps the index at
          // the last column: sx 12.75 gives x0 12 and fx 0.75.
          const uint32x4_t x0 = vminq_u32(vcvtq_u32_f32(sx), last_x);
          const uint32x4_t y0 = vminq_u32(vcvtq_u32_f32(sy), last_y);
          const float16x4_t fx = vcvt_f16_f32(vsubq_f32(sx, vcvtq_f32_u32(x0)));
          const float16x4_t fy = vcvt_f16_f32(vsubq_f32(sy, vcvtq_f32_u32(y0)));
          uint32_t xs[4], ys[4];
          vst1q_u32(xs, x0);
          vst1q_u32(ys, y0);
          uint8_t q00[16], q01[16], q10[16], q11[16];
          for (int l = 0; l < 4; ++l) {
            // On the last column or row the neighbour is the pixel itself, so nothing beyond the
            // source is read.
            const uint32_t x1 = xs[l] + 1 == static_cast<uint32_t>(sw) ? xs[l] : xs[l] + 1;
            const uint32_t y1 = ys[l] + 1 == static_cast<uint32_t>(sh) ? ys[l] : ys[l] + 1;
            const uint8_t* r0 = src.data() + static_cast<size_t>(ys[l]) * src.stride();
            const uint8_t* r1 = src.data() + static_cast<size_t>(y1) * src.stride();
            // Copying exactly four bytes per pixel avoids reading past the end of a source row.
            std::memcpy(q00 + 4 * l, r0 + 4 * xs[l], 4);
            std::memcpy(q01 + 4 * l, r0 + 4 * x1, 4);
            std::memcpy(q10 + 4 * l, r1 + 4 * xs[l], 4);
            std::memcpy(q11 + 4 * l, r1 + 4 * x1, 4);
          }
          const uint8x16_t v00 = vld1q_u8(q00), v01 = vld1q_u8(q01);
          const uint8x16_t v10 = vld1q_u8(q10), v11 = vld1q_u8(q11);
          // `low` holds pixels j and j + 1, `high` holds j + 2 and j + 3.
          const uint8x8_t low = pair(vget_low_u8(v00), vget_low_u8(v01), vget_low_u8(v10),
                                     vget_low_u8(v11), spread(fx, 0), spread(fy, 0));
          const uint8x8_t high = pair(vget_high_u8(v00), vget_high_u8(v01), vget_high_u8(v10),
                                      vget_high_u8(v11), spread(fx, 2), spread(fy, 2));
          vst1q_u8(out + static_cast<size_t>(j) * 4, vcombine_u8(low, high));
          // One group moves four columns: x gains 4 cos, y loses 4 sin.
          sx = vaddq_f32(sx, step_x);
          sy = vsubq_f32(sy, step_y);
        }
      }
    }
    // These pixels are computed from i and j alone and need nothing from the tiles.
    for (int i = band; i < band_end; ++i) {
      uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
      for (int j = vector_columns; j < dw; ++j)
        generic::rotate_pixel(src, dst, i, j, cos_theta, sin_theta,
                              out + static_cast<size_t>(j) * 4);
    }
  }
}

}  // namespace base::neonfp16
