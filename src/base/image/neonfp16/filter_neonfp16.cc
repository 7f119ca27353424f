/*
 * Applies a colour matrix to RGBA rows in place, eight pixels at a time in half precision. The
 * public filter broadcasts the matrix into Weights once, then passes 32-byte groups to
 * filter_group, using a local copy where a group would overrun the row's stride.
 */
#include "base/image/filter_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/check_exception.h"

namespace base::neonfp16 {

namespace {

struct Weights {
  // w[k][i] is the weight of input plane i in output plane k.
  float16x8_t w[4][4];
  float16x8_t constant[4];
};

// One group of 8 pixels (32 bytes) in place.
inline void filter_group(const Weights& s, uint8_t* p) {
  const uint8x8x4_t px = vld4_u8(p);
  float16x8_t in[4];
  for (int i = 0; i < 4; ++i) in[i] = vcvtq_f16_u16(vmovl_u8(px.val[i]));
  uint8x8x4_t out;
  for (int k = 0; k < 4; ++k) {
    // All four input planes are loaded beforehand, so storing in place cannot disturb a later sum.
    float16x8_t acc = s.constant[k];
    for (int i = 0; i < 4; ++i) acc = vfmaq_f16(acc, in[i], s.w[k][i]);
    // Toward zero to unsigned 16 bits, then narrowing with saturation.
    out.val[k] = vqmovn_u16(vcvtq_u16_f16(acc));
  }
  vst4_u8(p, out);
}

}  // namespace

void filter(Image<unsigned char>& image, const FilterMatrix& m, RowRange rows) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  const int width = image.width();
  const int64_t stride = image.stride();
  if (rows.count < 1 || width < 1) return;
  const bool unguarded = stride >= int64_t{(width + 7) / 8} * 32;
  Weights s;
  for (int k = 0; k < 4; ++k) {
    // Each output has five consecutive entries: for k = 1, m[5] to m[8] are weights and m[9] the
    // constant.
    for (int i = 0; i < 4; ++i) s.w[k][i] = vdupq_n_f16(static_cast<float16_t>(m[5 * k + i]));
    // Samples stay in 0..255, so the constant is brought to that scale: 0.5 becomes 127.5.
    s.constant[k] =
        vmulq_f16(vdupq_n_f16(static_cast<float16_t>(m[5 * k + 4])), vdupq_n_f16(255.0f));
  }
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* row = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < width; x += 8) {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      if (unguarded || int64_t{x} * 4 + 32 <= stride) {
        filter_group(s, p);
        continue;
      }
      // Only the pixels whose four bytes lie inside the row's stride.
      const int inside = static_cast<int>(std::min<int64_t>(8, (stride - int64_t{x} * 4) / 4));
      // The padding lanes are filtered as zeros and never copied back.
      uint8_t group[32] = {};
      std::memcpy(group, p, static_cast<size_t>(inside) * 4);
      filter_group(s, group);
      std::memcpy(p, group, static_cast<size_t>(inside) * 4);
    }
  }
}

}  // namespace base::neonfp16
