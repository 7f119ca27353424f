/*
 * Supplies the half-precision arithmetic for the shared convolution templates, which the three
 * entry points instantiate with Fp16Rule. In that rule, pass adds weighted rows into an
 * accumulator row, scale multiplies such a row by a factor, and store turns it into bytes. The
 * rule has only static members, so no state is kept between calls.
 */
#include "base/image/convolve_bodies.h"

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

// Must stay ahead of the next include, since a header sees only macros already defined; the value
// is this namespace's name.
#define VELTRIX_CONVOLUTION_ISA neonfp16
#include "base/image/convolve_schedule.h"

namespace base::neonfp16 {

namespace {

// The half-precision rule on eight lanes per vector: every product and sum
// rounded on its own (no fused steps); passes walk whole vectors, the last
// one reaching into the rows' slack.
struct Fp16Rule {
  using Sample = float16_t;
  // The loops below step by a literal 8, so this constant cannot be changed alone.
  static constexpr int kLanes = 8;

  // With `fresh` set, acc holds nothing yet and is overwritten instead of read. A count of 13 runs
  // i = 0 and 8 and so touches 16 elements of acc and of each tap row.
  static void pass(float16_t* acc, const float16_t* const* tap, const float* k, int n, bool fresh,
                   int count) {
    int e = 0;
    for (; e + 4 <= n; e += 4) {
      const float16x8_t c0 = vdupq_n_f16(static_cast<float16_t>(k[e]));
      const float16x8_t c1 = vdupq_n_f16(static_cast<float16_t>(k[e + 1]));
      const float16x8_t c2 = vdupq_n_f16(static_cast<float16_t>(k[e + 2]));
      const float16x8_t c3 = vdupq_n_f16(static_cast<float16_t>(k[e + 3]));
      const float16_t *p0 = tap[e], *p1 = tap[e + 1], *p2 = tap[e + 2], *p3 = tap[e + 3];
      for (int i = 0; i < count; i += 8) {
        const float16x8_t x0 = vmulq_f16(vld1q_f16(p0 + i), c0);
        const float16x8_t x1 = vmulq_f16(vld1q_f16(p1 + i), c1);
        const float16x8_t right =
            vaddq_f16(vmulq_f16(vld1q_f16(p2 + i), c2), vmulq_f16(vld1q_f16(p3 + i), c3));
        // The sum is ((acc + x0) + x1) + (x2 + x3); each step rounds, so regrouping would change
        // results.
        const float16x8_t left =
            fresh ? vaddq_f16(x0, x1) : vaddq_f16(vaddq_f16(vld1q_f16(acc + i), x0), x1);
        vst1q_f16(acc + i, vaddq_f16(left, right));
      }
      // Later groups must add to what this one stored.
      fresh = false;
    }
    for (; e < n; ++e) {
      // Zero is tested after rounding to half precision, so a tap of 1e-9 counts as zero and is
      // skipped.
      const float16_t c = static_cast<float16_t>(k[e]);
      const float16x8_t cv = vdupq_n_f16(c);
      const float16_t* p = tap[e];
      if (fresh) {
        // A zero first tap must still write zeros, because acc is uninitialised until then.
        for (int i = 0; i < count; i += 8)
          vst1q_f16(acc + i, c == 0 ? vdupq_n_f16(0) : vmulq_f16(vld1q_f16(p + i), cv));
        fresh = false;
      } else if (c != 0) {
        for (int i = 0; i < count; i += 8)
          vst1q_f16(acc + i, vaddq_f16(vld1q_f16(acc + i), vmulq_f16(vld1q_f16(p + i), cv)));
      }
    }
  }

  static void scale(float16_t* row, int count, float factor) {
    if (factor == 1.0f) return;
    const float16x8_t s = vdupq_n_f16(static_cast<float16_t>(factor));
    for (int i = 0; i < count; i += 8) vst1q_f16(row + i, vmulq_f16(vld1q_f16(row + i), s));
  }

  // Toward zero to unsigned 16 bits (not-a-number and negatives give 0),
  // then narrowed with saturation at 255.
  static void store(uint8_t* out, const float16_t* acc, int count, int) {
    for (int i = 0; i < count; i += 8) {
      const uint8x8_t bytes = vqmovn_u16(vcvtq_u16_f16(vld1q_f16(acc + i)));
      if (count - i >= 8) {
        vst1_u8(out + i, bytes);
      } else {
        // The last bytes go through a local array, so `out` needs no slack: a count of 13 writes 8
        // bytes, then 5.
        uint8_t last[8];
        vst1_u8(last, bytes);
        std::memcpy(out + i, last, static_cast<size_t>(count - i));
      }
    }
  }
};

}  // namespace

Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale) {
  return convolution::fast_convolve<Fp16Rule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale) {
  return convolution::fast_convolve_separable<Fp16Rule>(src, kernel, n, scale);
}

void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  convolution::fast_convolve_separable_region<Fp16Rule>(dst, region, src, kernel, n, scale);
}

}  // namespace base::neonfp16
