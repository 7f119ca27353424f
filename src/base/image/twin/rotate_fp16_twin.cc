/*
 * Rotates RGBA images by walking destination pixels and sampling the source at each one's rotated
 * position. rotate_rows_fp16 tracks positions in single precision for four columns at a time, and
 * pixel blends four neighbouring source pixels in binary16. Columns beyond the last whole group of
 * four go to generic::rotate_pixel.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/image/rotate_bodies.h"
#include "base/image/twin/binary16.h"

namespace base::twin {

namespace {

// Positions are recomputed at each tile start, so the rounding error of repeated steps builds up
// over 64 columns at most. A multiple of 4 keeps the groups whole.
constexpr int kTileColumns = 64;

// Truncation to unsigned (negative and not-a-number give 0), clamped to
// `last`.
inline int to_index(float v, int last) {
  if (!(v > 0.0f)) return 0;
  return v >= static_cast<float>(last) ? last : std::min(static_cast<int>(v), last);
}

// Truncation to unsigned 16 bits, then saturation to a byte.
inline uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// One destination pixel from its source position.
void pixel(const Image<unsigned char>& src, float sx, float sy, uint8_t* out) {
  const int sw = src.width(), sh = src.height();
  const int x0 = to_index(sx, sw - 1), y0 = to_index(sy, sh - 1);
  // On the last column or row the neighbour is the pixel itself, so nothing is read outside the
  // image: with sw = 10 and x0 = 9, x1 is 9.
  const int x1 = x0 + 1 == sw ? x0 : x0 + 1;
  const int y1 = y0 + 1 == sh ? y0 : y0 + 1;
  const float fx = to_binary16(sx - static_cast<float>(x0));
  const float fy = to_binary16(sy - static_cast<float>(y0));
  const uint8_t* r0 = src.data() + static_cast<size_t>(y0) * src.stride();
  const uint8_t* r1 = src.data() + static_cast<size_t>(y1) * src.stride();
  for (int c = 0; c < 4; ++c) {
    const float p00 = r0[x0 * 4 + c], p01 = r0[x1 * 4 + c];
    const float p10 = r1[x0 * 4 + c], p11 = r1[x1 * 4 + c];
    // Differences of bytes are exact in binary16.
    const float a = binary16_fma(p01 - p00, fx, p00);
    const float b = binary16_fma(p11 - p10, fx, p10);
    // Blends the two row results vertically: a = 100, b = 140 and fy = 0.25 give 110.
    const float d = to_binary16(static_cast<double>(b) - static_cast<double>(a));
    out[c] = to_byte(binary16_fma(d, fy, a));
  }
}

}  // namespace

void rotate_rows_fp16(const Image<unsigned char>& src, Image<unsigned char>& dst,
                      RowRange rows, float cos_theta, float sin_theta) {
  const int sw = src.width(), sh = src.height(), dw = dst.width();
  if (rows.count <= 0 || dw <= 0 || sw <= 0 || sh <= 0) return;
  const float half_dw = static_cast<float>(dw / 2);
  const float half_dh = static_cast<float>(dst.height() / 2);
  // Folds the constant terms of the inverse rotation about the image centres, so that in effect sx
  // = (j - half_dw) * cos + (i - half_dh) * sin + half_sw and sy = (i - half_dh) * cos - (j -
  // half_dw) * sin + half_sh.
  const float x_base = -half_dh * sin_theta - cos_theta * half_dw;
  const float y_base = half_dw * sin_theta - half_dh * cos_theta;
  const float half_sw = static_cast<float>(sw / 2), half_sh = static_cast<float>(sh / 2);
  const float step_x = 4.0f * cos_theta, step_y = 4.0f * sin_theta;
  // For dw = 70 this is 68: one tile of 64 columns, one of 4, and two single pixels.
  const int vector_columns = dw - dw % 4;
  // Each pixel depends only on its row and tile, so rows can be walked in
  // order here; the kernel's tile order only keeps its source rows cached.
  for (int i = rows.first; i < rows.first + rows.count; ++i) {
    const float sx0 = std::fma(static_cast<float>(i), sin_theta, x_base) + half_sw;
    const float sy0 = std::fma(static_cast<float>(i), cos_theta, y_base) + half_sh;
    uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
    for (int tile = 0; tile < vector_columns; tile += kTileColumns) {
      float sx[4], sy[4];
      for (int l = 0; l < 4; ++l) {
        sx[l] = sx0 + static_cast<float>(tile + l) * cos_theta;
        sy[l] = sy0 - static_cast<float>(tile + l) * sin_theta;
      }
      const int end = std::min(tile + kTileColumns, vector_columns);
      for (int j = tile; j < end; j += 4) {
        for (int l = 0; l < 4; ++l) {
          pixel(src, sx[l], sy[l], out + static_cast<size_t>(j + l) * 4);
          // Each lane moves on by four columns, as the other three lanes cover those between.
          sx[l] += step_x;
          sy[l] -= step_y;
        }
      }
    }
    for (int j = vector_columns; j < dw; ++j)
      generic::rotate_pixel(src, dst, i, j, cos_theta, sin_theta,
                            out + static_cast<size_t>(j) * 4);
  }
}

}  // namespace base::twin
