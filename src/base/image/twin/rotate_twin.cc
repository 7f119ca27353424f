#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/image/rotate_bodies.h"

namespace base::twin {

namespace {

// Truncation to unsigned (negative and not-a-number give 0), saturated.
inline uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  const int sw = src.width(), sh = src.height();
  if (rows.count <= 0 || dst.width() <= 0 || sw <= 0 || sh <= 0) return;
  const float half_dw = static_cast<float>(dst.width() / 2);
  const float half_dh = static_cast<float>(dst.height() / 2);
  const float x_base = -half_dh * sin_theta - cos_theta * half_dw;
  const float y_base = half_dw * sin_theta - half_dh * cos_theta;
  const float half_sw = static_cast<float>(sw / 2), half_sh = static_cast<float>(sh / 2);
  for (int i = rows.first; i < rows.first + rows.count; ++i) {
    float sx = std::fma(static_cast<float>(i), sin_theta, x_base) + half_sw;
    float sy = std::fma(static_cast<float>(i), cos_theta, y_base) + half_sh;
    uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
    for (int j = 0; j < dst.width(); ++j, sx += cos_theta, sy -= sin_theta) {
      // One-column sources have no pair to clamp to; they use the column twice.
      const int x0 = std::max(std::min(static_cast<int>(sx), sw - 2), 0);
      const int y0 = std::max(std::min(static_cast<int>(sy), sh - 1), 0);
      const int x1 = std::min(x0 + 1, sw - 1);
      const int y1 = y0 + 1 == sh ? y0 : y0 + 1;
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      const uint8_t* r0 = src.data() + static_cast<size_t>(y0) * src.stride();
      const uint8_t* r1 = src.data() + static_cast<size_t>(y1) * src.stride();
      for (int c = 0; c < 4; ++c) {
        const float p00 = r0[x0 * 4 + c], p01 = r0[x1 * 4 + c];
        const float p10 = r1[x0 * 4 + c], p11 = r1[x1 * 4 + c];
        const float a = std::fma(p01 - p00, fx, p00);
        const float b = std::fma(p11 - p10, fx, p10);
        out[j * 4 + c] = to_byte(std::fma(b - a, fy, a));
      }
    }
  }
}

}  // namespace base::twin
