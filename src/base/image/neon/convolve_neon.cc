/*
 * Supplies the four-lane arithmetic for the shared convolution templates and exposes one entry
 * point for each kind of convolution. NeonRule::pass adds weighted input rows into a float
 * accumulator, and NeonRule::store turns accumulated floats into bytes. The entry points hold no
 * logic of their own: they pass their arguments on with NeonRule as the template parameter.
 */
#include "base/image/convolve_bodies.h"

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "base/image/convolve_schedule.h"

namespace base::neon {

namespace {

// The accumulation rule on four lanes per vector. Passes walk whole vectors
// (counts are multiples of four); lanes past a row's end read slack.
struct NeonRule {
  static constexpr int kLanes = 4;

  // Computes the sum of k[e] * tap[e][i] for each i. When fresh is set the old contents of acc are
  // ignored and overwritten by the first group or tap; otherwise the sum is added to them. With n
  // = 7, taps 0 to 3 go through the grouped loop and 4 to 6 one by one. With n = 0, acc is left as
  // it was.
  static void pass(float* acc, const float* const* tap, const float* k, int n, bool fresh,
                   int count) {
    int e = 0;
    for (; e + 4 <= n; e += 4) {
      const float32x4_t k0 = vdupq_n_f32(k[e]), k1 = vdupq_n_f32(k[e + 1]);
      const float32x4_t k2 = vdupq_n_f32(k[e + 2]), k3 = vdupq_n_f32(k[e + 3]);
      const float *p0 = tap[e], *p1 = tap[e + 1], *p2 = tap[e + 2], *p3 = tap[e + 3];
      for (int i = 0; i < count; i += 4) {
        const float32x4_t first =
            fresh ? vmulq_f32(k0, vld1q_f32(p0 + i))
                  : vfmaq_f32(vld1q_f32(acc + i), k0, vld1q_f32(p0 + i));
        const float32x4_t a = vfmaq_f32(first, k1, vld1q_f32(p1 + i));
        // The second pair is summed on its own before it joins the first. Float addition is not
        // associative, so regrouping these terms can change the low bits of the result.
        const float32x4_t b = vfmaq_f32(vmulq_f32(k2, vld1q_f32(p2 + i)), k3, vld1q_f32(p3 + i));
        vst1q_f32(acc + i, vaddq_f32(a, b));
      }
      fresh = false;
    }
    for (; e < n; ++e) {
      const float32x4_t ke = vdupq_n_f32(k[e]);
      const float* p = tap[e];
      if (fresh) {
        // A zero weight still has to write zeros here, since acc may hold stale values. Later zero
        // weights can be skipped outright.
        for (int i = 0; i < count; i += 4)
          vst1q_f32(acc + i, k[e] == 0.0f ? vdupq_n_f32(0.0f) : vmulq_f32(ke, vld1q_f32(p + i)));
        fresh = false;
      } else if (k[e] != 0.0f) {
        for (int i = 0; i < count; i += 4)
          vst1q_f32(acc + i, vaddq_f32(vld1q_f32(acc + i), vmulq_f32(ke, vld1q_f32(p + i))));
      }
    }
  }

  static void store(uint8_t* out, const float* acc, int count, int channels) {
    const float32x4_t zero = vdupq_n_f32(0.0f), top = vdupq_n_f32(255.0f);
    // Unlike pass, count need not be a multiple of four: the load reads a whole vector of acc, but
    // the copy writes only the bytes left. A count of 6 writes 4 and then 2.
    for (int i = 0; i < count; i += 4) {
      float32x4_t v = vld1q_f32(acc + i);
      // Four channels: maximum and minimum keep a not-a-number, which the
      // conversion turns into 0. One channel: the number-preferring forms,
      // upper bound first, turn it into 255.
      v = channels == 4 ? vminq_f32(vmaxq_f32(v, zero), top) : vmaxnmq_f32(vminnmq_f32(v, top), zero);
      // The values are already within 0 to 255, so the plain narrowing loses nothing but the
      // fraction cut off by the conversion.
      const uint16x4_t narrow = vmovn_u32(vcvtq_u32_f32(v));
      uint8_t bytes[8];
      vst1_u8(bytes, vmovn_u16(vcombine_u16(narrow, narrow)));
      std::memcpy(out + i, bytes, count - i < 4 ? count - i : 4);
    }
  }
};

}  // namespace

Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale) {
  return convolution::fast_convolve<NeonRule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale) {
  return convolution::fast_convolve_separable<NeonRule>(src, kernel, n, scale);
}

void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  convolution::fast_convolve_separable_region<NeonRule>(dst, region, src, kernel, n, scale);
}

void convolve_row_rgba(float* row, int pixels, const float* padded, const float* kernel, int n,
                       bool fresh, float factor) {
  convolution::row_pass<NeonRule>(row, padded, kernel, n, fresh, factor, pixels, 4);
}

void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor) {
  convolution::convolve_float_plane<NeonRule>(plane, rows, columns, kernel, length, out_or_null,
                                              factor);
}

}  // namespace base::neon
