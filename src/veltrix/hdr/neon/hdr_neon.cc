// The HDR row bodies with Advanced SIMD. Interleaved RGB floats are split
// into channel planes by the three-element loads and stores.
#include <arm_neon.h>

#include <cstring>

#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/hdr_bodies.h"

namespace veltrix::hdr::neon {
namespace {

// Both group sizes must equal the twin's constants: the twin's rest functions choose their
// rounding variant by the same split of the row.
constexpr int kExpGroup = 4;
constexpr int kToneGroup = 16;

// Builds 2^n by adding n to the exponent field of 1.0f. For n = 3 the bits become 0x41000000,
// which is 8.0; a negative n works through unsigned wraparound, so -1 gives 0.5. The result is
// exact for n from -126 to 127, and -127 gives 0.
inline float32x4_t exponent_power(int32x4_t n) {
  return vreinterpretq_f32_u32(
      vaddq_u32(vdupq_n_u32(0x3f800000u), vshlq_n_u32(vreinterpretq_u32_s32(n), 23)));
}

// fast_exp2: the conversion saturates and takes NaN to 0, as the scalar
// form's truncate_to_int.
inline float32x4_t fast_exp2(float32x4_t t) {
  // Truncation toward zero gives the fraction the sign of t: -2.5 splits into n = -2 and f = -0.5.
  const float32x4_t f = vsubq_f32(t, vrndq_f32(t));
  const int32x4_t n = vcvtq_s32_f32(t);
  const float32x4_t y = vmulq_n_f32(f, 0.6931472f);
  const float32x4_t y2 = vmulq_f32(y, y);
  // With y = f ln 2, the polynomial is 1 + y + y^2 (1/2 + y/6 + y^2/24), the start of the series
  // of e^y. The factor 0.11552453 is ln 2 / 6, which lets the cubic term take f directly.
  float32x4_t q = vfmaq_f32(vdupq_n_f32(0.5f), f, vdupq_n_f32(0.11552453f));
  q = vfmaq_f32(q, y2, vdupq_n_f32(0.041666668f));
  const float32x4_t p = vfmaq_f32(vaddq_f32(y, vdupq_n_f32(1.0f)), q, y2);
  return vmulq_f32(p, exponent_power(n));
}

// Holds the coefficients already spread over vectors, so that tone_map_row loads them once per row
// rather than for every group.
struct PowerSeries {
  float32x4_t l[5], e[5];
  PowerSeries() {
    for (int i = 0; i < 5; ++i) {
      l[i] = vdupq_n_f32(log2_series[i]);
      e[i] = vdupq_n_f32(exp2_series[i]);
    }
  }
};

// Approximates addend + x^e as addend + 2^(e log2 x). The sign bit of x is masked away, so a
// negative x acts like its magnitude.
inline float32x4_t fast_pow_add(float32x4_t x, float32x4_t e, float32x4_t addend,
                                const PowerSeries& s) {
  const uint32x4_t bits = vreinterpretq_u32_f32(x);
  const uint32x4_t exponent = vandq_u32(vshrq_n_u32(bits, 23), vdupq_n_u32(0xff));
  const uint32x4_t subnormal = vceqq_u32(exponent, vdupq_n_u32(0));
  // Replacing the exponent with that of 1.0 leaves a mantissa in [1, 2). For x = 6 the exponent
  // field is 129, so u = 2, m = 1.5 and t = 0.
  const float32x4_t m = vreinterpretq_f32_u32(
      vorrq_u32(vandq_u32(bits, vdupq_n_u32(0x007fffff)), vdupq_n_u32(0x3f800000)));
  const float32x4_t u =
      vcvtq_f32_s32(vsubq_s32(vreinterpretq_s32_u32(exponent), vdupq_n_s32(127)));
  const float32x4_t t = vsubq_f32(m, vdupq_n_f32(1.5f));
  float32x4_t series = vfmaq_f32(s.l[3], t, s.l[4]);
  series = vfmaq_f32(s.l[2], t, series);
  series = vfmaq_f32(s.l[1], t, series);
  const float32x4_t log2_x = vfmaq_f32(vaddq_f32(s.l[0], u), t, series);
  // The NaN-ignoring minimum first: a NaN product becomes 127.
  float32x4_t z = vminnmq_f32(vmulq_f32(log2_x, e), vdupq_n_f32(127.0f));
  // Together the two clamps keep n within what exponent_power can represent; at -127 the power
  // becomes 0.
  z = vmaxnmq_f32(z, vdupq_n_f32(-127.0f));
  // Rounding to nearest keeps r within [-0.5, 0.5], the range the second series has to cover: 2.5
  // rounds to 3 and leaves -0.5.
  const float32x4_t n = vrndaq_f32(z);
  const float32x4_t r = vsubq_f32(z, n);
  float32x4_t q = vfmaq_f32(s.e[3], r, s.e[4]);
  q = vfmaq_f32(s.e[2], r, q);
  q = vfmaq_f32(s.e[1], r, q);
  q = vfmaq_f32(s.e[0], r, q);
  const float32x4_t result = vfmaq_f32(addend, q, exponent_power(vcvtq_s32_f32(n)));
  // Zero and subnormal x have no implicit leading one, so the mantissa split does not hold for
  // them; their lanes return the addend alone.
  return vbslq_f32(subnormal, addend, result);
}

}  // namespace

void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median) {
  int x = 0;
  const uint8x16_t m = vdupq_n_u8(median), one = vdupq_n_u8(1);
  for (; x + 32 <= width; x += 32) {
    // The comparison yields 0xff or 0, and the AND reduces that to the 1 or 0 that a bitmap must
    // hold.
    vst1q_u8(out + x, vandq_u8(vcgtq_u8(vld1q_u8(in + x), m), one));
    vst1q_u8(out + x + 16, vandq_u8(vcgtq_u8(vld1q_u8(in + x + 16), m), one));
  }
  for (; x + 16 <= width; x += 16) vst1q_u8(out + x, vandq_u8(vcgtq_u8(vld1q_u8(in + x), m), one));
  for (; x + 8 <= width; x += 8)
    vst1_u8(out + x, vand_u8(vcgt_u8(vld1_u8(in + x), vget_low_u8(m)), vget_low_u8(one)));
  // At most seven pixels remain; a width of 0 is harmless.
  twin::threshold_row(in + x, out + x, width - x, median);
}

void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  int x = 0;
  // Eight outputs from 16 bytes of each row: pairwise sums of the top row,
  // the bottom row's pairs added, then shifted and narrowed.
  const auto eight = [&](int at) {
    // The pair sums are widened to 16 bits, so four bytes reach 1020 without wrapping. The shift
    // truncates, as the twin's does: 1 + 2 + 2 + 2 gives 1.
    return vshrn_n_u16(vpadalq_u8(vpaddlq_u8(vld1q_u8(top + at)), vld1q_u8(bottom + at)), 2);
  };
  for (; x + 32 <= width; x += 32) {
    vst1q_u8(out + x, vcombine_u8(eight(2 * x), eight(2 * x + 16)));
    vst1q_u8(out + x + 16, vcombine_u8(eight(2 * x + 32), eight(2 * x + 48)));
  }
  for (; x + 16 <= width; x += 16) vst1q_u8(out + x, vcombine_u8(eight(2 * x), eight(2 * x + 16)));
  for (; x + 8 <= width; x += 8) vst1_u8(out + x, eight(2 * x));
  twin::downsample_row(top + 2 * x, bottom + 2 * x, out + x, width - x);
}

int64_t difference_row(const uint8_t* a, const uint8_t* b, int width) {
  int x = 0;
  int64_t count = 0;
  // Each step adds at most 4 x 255 to a 16-bit lane: 64 steps fit.
  while (x + 32 <= width) {
    // The lanes are emptied into the 64-bit count in time: 64 x 1020 = 65280 still fits in 16
    // bits, while a 65th step could wrap.
    uint16x8_t lanes = vdupq_n_u16(0);
    for (int step = 0; step < 64 && x + 32 <= width; ++step, x += 32) {
      lanes = vpadalq_u8(lanes, veorq_u8(vld1q_u8(a + x), vld1q_u8(b + x)));
      lanes = vpadalq_u8(lanes, veorq_u8(vld1q_u8(a + x + 16), vld1q_u8(b + x + 16)));
    }
    count += vaddlvq_u16(lanes);
  }
  for (; x + 4 <= width; x += 4) {
    uint32_t wa, wb;
    std::memcpy(&wa, a + x, 4);
    std::memcpy(&wb, b + x, 4);
    const uint32_t d = wa ^ wb;
    // The four XOR bytes are added separately, so their order within the word does not matter. The
    // memcpy allows rows at any address.
    count += (d & 0xff) + ((d >> 8) & 0xff) + ((d >> 16) & 0xff) + (d >> 24);
  }
  return count + twin::difference_row(a + x, b + x, width - x);
}

void exponentials_row(int width, float threshold, const float* weight_row, float* sums) {
  const int grouped = width - width % kExpGroup;
  const float32x4_t bound = vdupq_n_f32(threshold), one = vdupq_n_f32(1.0f);
  int x = 0;
  for (; x < grouped; x += kExpGroup) {
    const float32x4_t s = vld1q_f32(weight_row + x);
    // The quotient is computed for every lane, even where the weight is zero; the select below
    // keeps the old sums where the weight is not above the bound or is NaN.
    const float32x4_t reciprocal = vdivq_f32(one, s);
    const uint32x4_t keep = vcgtq_f32(s, bound);
    float32x4x3_t v = vld3q_f32(sums + 3 * x);
    for (int c = 0; c < 3; ++c) {
      // Multiplying by a rounded reciprocal can differ in the last bit from dividing, so this form
      // and its order of operations must stay as the twin has them for whole groups.
      const float32x4_t t = vmulq_f32(vmulq_n_f32(v.val[c], 1.442695f), reciprocal);
      v.val[c] = vbslq_f32(keep, fast_exp2(t), v.val[c]);
    }
    vst3q_f32(sums + 3 * x, v);
  }
  twin::exponentials_rest(x, width, threshold, weight_row, sums);
}

void luminance_row(const float* rgb, float* out, int width, LuminanceTotals* totals) {
  // Starting from the incoming range lets one totals record run through successive rows.
  float32x4_t low = vdupq_n_f32(totals->min), high = vdupq_n_f32(totals->max);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    for (int half = 0; half < 2; ++half) {
      const float32x4x3_t v = vld3q_f32(rgb + 3 * (x + 4 * half));
      const float32x4_t l = vfmaq_n_f32(vfmaq_n_f32(vmulq_n_f32(v.val[0], 0.2125f), v.val[1], 0.7154f),
                                        v.val[2], 0.0721f);
      vst1q_f32(out + x + 4 * half, l);
      low = vminnmq_f32(l, low);
      high = vmaxnmq_f32(l, high);
    }
  }
  totals->min = min_number(vminnmvq_f32(low), totals->min);
  totals->max = max_number(vmaxnmvq_f32(high), totals->max);
  // Float addition depends on order, so the sums are taken pixel by pixel from the stored
  // luminances. This call must come after out[0, x) is written and before luminance_rest, which
  // continues the same sums from x.
  twin::luminance_sums(rgb, out, x, totals);
  twin::luminance_rest(x, rgb, out, width, totals);
}

void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation) {
  const float ca = chromatic_adaptation, rest = 1.0f - ca;
  float32x4_t g[3];
  for (int c = 0; c < 3; ++c) g[c] = vdupq_n_f32(std::fma(ca, means[c], rest * mean_luminance));
  const float32x4_t vca = vdupq_n_f32(ca), vrest = vdupq_n_f32(rest);
  const float32x4_t vla = vdupq_n_f32(light_adaptation), vk = vdupq_n_f32(intensity_factor);
  const float32x4_t ve = vdupq_n_f32(contrast), full = vdupq_n_f32(255.0f);
  const PowerSeries series;
  const int grouped = width - width % kToneGroup;
  int x = 0;
  for (; x < grouped; x += kToneGroup) {
    uint16x4_t quarters[3][4];
    for (int quarter = 0; quarter < 4; ++quarter) {
      const float32x4_t l = vld1q_f32(luminance + x + 4 * quarter);
      const float32x4x3_t v = vld3q_f32(rgb + 3 * (x + 4 * quarter));
      for (int c = 0; c < 3; ++c) {
        const float32x4_t i = v.val[c];
        // Left as separate multiplies and adds: fusing them would skip a rounding and could change
        // the output byte.
        const float32x4_t local = vaddq_f32(vmulq_f32(vca, i), vmulq_f32(vrest, l));
        const float32x4_t adaptation = vaddq_f32(g[c], vmulq_f32(vla, vsubq_f32(local, g[c])));
        const float32x4_t denominator = fast_pow_add(vmulq_f32(vk, adaptation), ve, i, series);
        // Conversion truncates and turns NaN into 0, so a black sample over a zero denominator (0
        // / 0) comes out black.
        const int32x4_t n = vcvtq_s32_f32(vdivq_f32(vmulq_f32(i, full), denominator));
        // Narrowing here and below keeps the low bits without saturating, so 300 would become 44.
        // A non-negative sample is divided by itself plus a non-negative power, which keeps the
        // quotient to about 255 at most.
        quarters[c][quarter] = vmovn_u32(vreinterpretq_u32_s32(n));
      }
    }
    uint8x16x3_t bytes;
    for (int c = 0; c < 3; ++c)
      bytes.val[c] = vcombine_u8(vmovn_u16(vcombine_u16(quarters[c][0], quarters[c][1])),
                                 vmovn_u16(vcombine_u16(quarters[c][2], quarters[c][3])));
    vst3q_u8(out + 3 * x, bytes);
  }
  twin::tone_map_rest(x, luminance, means, rgb, width, out, mean_luminance, intensity_factor,
                      contrast, light_adaptation, chromatic_adaptation);
}

}  // namespace veltrix::hdr::neon
