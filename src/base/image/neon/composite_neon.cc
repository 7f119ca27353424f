/*
 * Blends one RGBA image over a rectangle of another, and remaps the colour levels of an RGBA image
 * in place. Each function runs a vector loop over whole groups of pixels and finishes the row with
 * a one-pixel loop that follows the same arithmetic, so the group boundary leaves no visible seam.
 * The alpha bytes of the written image keep their values in both. Neither function checks formats
 * or bounds, so callers must pass four-channel images and a span that lies inside both.
 */
#include "base/image/composite_bodies.h"

#include <arm_neon.h>

#include <cstdint>

namespace base::neon {

namespace {

// One channel of eight pixels: t = d (255 - a) + s a, then t / 255 as
// (t + ((t + 257) >> 8)) >> 8, exact for every t up to 255 * 255.
inline uint8x8_t over(uint8x8_t s, uint8x8_t d, uint8x8_t a, uint8x8_t inverse) {
  // The weights add up to 255, so t is at most 65025, and neither addition below can pass 65535.
  // With s = 200, d = 100 and a = 128, t is 38300, the inner shift gives 150 and the result is
  // 38450 >> 8 = 150.
  uint16x8_t t = vmull_u8(d, inverse);
  t = vmlal_u8(t, s, a);
  const uint16x8_t q = vshrq_n_u16(vaddq_u16(t, vdupq_n_u16(257)), 8);
  return vshrn_n_u16(vaddq_u16(t, q), 8);
}

}  // namespace

void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span) {
  const uint8x8_t full = vdup_n_u8(255);
  for (int i = 0; i < span.rows; ++i) {
    const uint8_t* in = src.data() + static_cast<size_t>(span.src_y + i) * src.stride() +
                        static_cast<size_t>(span.src_x) * 4;
    uint8_t* out = dst.data() + static_cast<size_t>(span.dst_y + i) * dst.stride() +
                   static_cast<size_t>(span.dst_x) * 4;
    int j = 0;
    for (; j + 8 <= span.columns; j += 8, in += 32, out += 32) {
      const uint8x8x4_t s = vld4_u8(in);
      // The destination's alpha is loaded as well because the interleaved store writes all four
      // channels; it goes back unchanged.
      uint8x8x4_t d = vld4_u8(out);
      const uint8x8_t inverse = vsub_u8(full, s.val[3]);
      d.val[0] = over(s.val[0], d.val[0], s.val[3], inverse);
      d.val[1] = over(s.val[1], d.val[1], s.val[3], inverse);
      d.val[2] = over(s.val[2], d.val[2], s.val[3], inverse);
      vst4_u8(out, d);
    }
    // The integer division truncates, which is what the shifts in over() reproduce exactly.
    for (; j < span.columns; ++j, in += 4, out += 4) {
      const uint32_t a = in[3];
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>((in[c] * a + out[c] * (255 - a)) / 255);
    }
  }
}

// Each colour sample becomes (v - low) * factor, clamped and then truncated. With low 50 and
// factor 1.5, a sample of 200 becomes 225, while 40 gives -15 and ends as 0.
void contrast(Image<unsigned char>& img, const ContrastLevels& levels) {
  // Lane 3 (alpha) passes through as (a - 0) * 1, which is exact.
  const float low[4] = {levels.low[0], levels.low[1], levels.low[2], 0.0f};
  const float factor[4] = {levels.factor[0], levels.factor[1], levels.factor[2], 1.0f};
  const float32x4_t l = vld1q_f32(low);
  const float32x4_t k = vld1q_f32(factor);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t top = vdupq_n_f32(255.0f);
  // Sixteen pixels per step, one channel plane at a time, each lane through
  // the same float steps as the one-pixel loop below.
  const auto plane = [&](uint8x16_t v, int c) {
    const float32x4_t low_c = vdupq_n_f32(low[c]), factor_c = vdupq_n_f32(factor[c]);
    const auto map = [&](uint16x4_t q) {
      float32x4_t f = vmulq_f32(vsubq_f32(vcvtq_f32_u32(vmovl_u16(q)), low_c), factor_c);
      // The clamp has to come before the narrowing below, which simply drops high bits: an
      // unclamped 256 would turn into 0.
      return vcvtq_u32_f32(vminq_f32(vmaxq_f32(f, zero), top));
    };
    const uint16x8_t lo16 = vmovl_u8(vget_low_u8(v)), hi16 = vmovl_high_u8(v);
    const uint16x8_t a = vmovn_high_u32(vmovn_u32(map(vget_low_u16(lo16))), map(vget_high_u16(lo16)));
    const uint16x8_t b = vmovn_high_u32(vmovn_u32(map(vget_low_u16(hi16))), map(vget_high_u16(hi16)));
    return vmovn_high_u16(vmovn_u16(a), b);
  };
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* p = img.data() + static_cast<size_t>(y) * img.stride();
    int x = 0;
    for (; x + 16 <= img.width(); x += 16, p += 64) {
      uint8x16x4_t px = vld4q_u8(p);
      for (int c = 0; c < 3; ++c) px.val[c] = plane(px.val[c], c);
      vst4q_u8(p, px);
    }
    for (; x < img.width(); ++x, p += 4) {
      const uint32_t samples[4] = {p[0], p[1], p[2], p[3]};
      const float32x4_t s = vcvtq_f32_u32(vld1q_u32(samples));
      float32x4_t v = vmulq_f32(vsubq_f32(s, l), k);
      v = vminq_f32(vmaxq_f32(v, zero), top);
      uint32_t out[4];
      vst1q_u32(out, vcvtq_u32_f32(v));
      p[0] = static_cast<uint8_t>(out[0]);
      p[1] = static_cast<uint8_t>(out[1]);
      p[2] = static_cast<uint8_t>(out[2]);
    }
  }
}

}  // namespace base::neon
