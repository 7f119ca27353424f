#include "base/image/composite_bodies.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <cstdint>

#include "base/cpu_features.h"

namespace base::neon {

#if defined(__aarch64__)

namespace {

// One channel of eight pixels: t = d (255 - a) + s a, then t / 255 as
// (t + ((t + 257) >> 8)) >> 8, exact for every t up to 255 * 255.
inline uint8x8_t over(uint8x8_t s, uint8x8_t d, uint8x8_t a, uint8x8_t inverse) {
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
      uint8x8x4_t d = vld4_u8(out);
      const uint8x8_t inverse = vsub_u8(full, s.val[3]);
      d.val[0] = over(s.val[0], d.val[0], s.val[3], inverse);
      d.val[1] = over(s.val[1], d.val[1], s.val[3], inverse);
      d.val[2] = over(s.val[2], d.val[2], s.val[3], inverse);
      vst4_u8(out, d);
    }
    for (; j < span.columns; ++j, in += 4, out += 4) {
      const uint32_t a = in[3];
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>((in[c] * a + out[c] * (255 - a)) / 255);
    }
  }
}

void contrast(Image<unsigned char>& img, const ContrastLevels& levels) {
  // Lane 3 (alpha) passes through as (a - 0) * 1, which is exact.
  const float low[4] = {levels.low[0], levels.low[1], levels.low[2], 0.0f};
  const float factor[4] = {levels.factor[0], levels.factor[1], levels.factor[2], 1.0f};
  const float32x4_t l = vld1q_f32(low);
  const float32x4_t k = vld1q_f32(factor);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t top = vdupq_n_f32(255.0f);
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* p = img.data() + static_cast<size_t>(y) * img.stride();
    for (int x = 0; x < img.width(); ++x, p += 4) {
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

#else

void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span) {
  twin::composite(dst, src, span);
}

void contrast(Image<unsigned char>& img, const ContrastLevels& levels) {
#if defined(__x86_64__)
  if (has_avx2()) return avx2::contrast(img, levels);
#endif
  twin::contrast(img, levels);
}

#endif

}  // namespace base::neon
