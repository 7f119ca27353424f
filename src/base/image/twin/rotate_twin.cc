#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/image/rotate_bodies.h"

namespace base::twin {

namespace {

// Truncation to unsigned (negative gives 0), saturated; the positions are
// finite, so no not-a-number reaches it.
inline uint8_t to_byte(float v) {
  return static_cast<uint8_t>(static_cast<int>(std::min(std::max(v, 0.0f), 255.0f)));
}

// One destination row: the kernel's incremental positions, per pixel its
// two source offsets, per sample the fractions and the four neighbours.
// Apart from the sums each pass is element-wise, so that it vectorises.
struct RowWork {
  std::vector<float> sx, sy, fx, fy;
  std::vector<int32_t> top, bottom;
  std::vector<uint8_t> p00, p01, p10, p11;

  explicit RowWork(int width)
      : sx(width), sy(width), fx(4 * static_cast<size_t>(width)),
        fy(4 * static_cast<size_t>(width)), top(width), bottom(width),
        p00(4 * static_cast<size_t>(width)), p01(4 * static_cast<size_t>(width)),
        p10(4 * static_cast<size_t>(width)), p11(4 * static_cast<size_t>(width)) {}
};

}  // namespace

void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  const int sw = src.width(), sh = src.height(), dw = dst.width();
  if (rows.count <= 0 || dw <= 0 || sw <= 0 || sh <= 0) return;
  const float half_dw = static_cast<float>(dst.width() / 2);
  const float half_dh = static_cast<float>(dst.height() / 2);
  const float x_base = -half_dh * sin_theta - cos_theta * half_dw;
  const float y_base = half_dw * sin_theta - half_dh * cos_theta;
  const float half_sw = static_cast<float>(sw / 2), half_sh = static_cast<float>(sh / 2);
  // One-column sources have no pair to clamp to; they use the column twice.
  const int right = sw > 1 ? 4 : 0;
  const int stride = src.stride();
  RowWork p(dw);
  const uint8_t* in = src.data();
  const size_t n = 4 * static_cast<size_t>(dw);
  for (int i = rows.first; i < rows.first + rows.count; ++i) {
    // The sums run serially, as the kernel accumulates them.
    float sx = std::fma(static_cast<float>(i), sin_theta, x_base) + half_sw;
    float sy = std::fma(static_cast<float>(i), cos_theta, y_base) + half_sh;
    for (int j = 0; j < dw; ++j, sx += cos_theta, sy -= sin_theta) {
      p.sx[j] = sx;
      p.sy[j] = sy;
    }
    for (int j = 0; j < dw; ++j) {
      const int x0 = std::max(std::min(static_cast<int>(p.sx[j]), sw - 2), 0);
      const int y0 = std::max(std::min(static_cast<int>(p.sy[j]), sh - 1), 0);
      const int y1 = y0 + 1 == sh ? y0 : y0 + 1;
      const float fx = p.sx[j] - static_cast<float>(x0);
      const float fy = p.sy[j] - static_cast<float>(y0);
      for (int c = 0; c < 4; ++c) {
        p.fx[4 * j + c] = fx;
        p.fy[4 * j + c] = fy;
      }
      p.top[j] = y0 * stride + x0 * 4;
      p.bottom[j] = y1 * stride + x0 * 4;
    }
    // Local copies: the byte stores below may alias anything.
    const int32_t* top = p.top.data();
    const int32_t* bottom = p.bottom.data();
    uint8_t *p00 = p.p00.data(), *p01 = p.p01.data(), *p10 = p.p10.data(), *p11 = p.p11.data();
    for (int j = 0; j < dw; ++j) {
      std::memcpy(p00 + 4 * j, in + top[j], 4);
      std::memcpy(p01 + 4 * j, in + top[j] + right, 4);
      std::memcpy(p10 + 4 * j, in + bottom[j], 4);
      std::memcpy(p11 + 4 * j, in + bottom[j] + right, 4);
    }
    const float* fx = p.fx.data();
    const float* fy = p.fy.data();
    uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
    for (size_t k = 0; k < n; ++k) {
      const float q00 = p00[k], q01 = p01[k], q10 = p10[k], q11 = p11[k];
      const float a = std::fma(q01 - q00, fx[k], q00);
      const float b = std::fma(q11 - q10, fx[k], q10);
      out[k] = to_byte(std::fma(b - a, fy[k], a));
    }
  }
}

}  // namespace base::twin
