/*
 * Supplies the single-precision accumulation and byte conversion that the shared convolution
 * templates use through TwinRule. pass adds weighted taps into a row of sums, and store turns such
 * sums into bytes. The functions at the end only forward their arguments, each to a template
 * instantiated with this rule.
 */
#include <cmath>
#include <cstdint>

#include "base/image/convolve_bodies.h"
#include "base/image/convolve_schedule.h"

namespace base::twin {

namespace {

// The Advanced SIMD accumulation rule, one lane at a time.
struct TwinRule {
  static constexpr int kLanes = 1;

  // Adds n weighted taps to count sums. With fresh set, acc is written before it is read, so it
  // may hold old data; with n = 0 it is left as it is. The grouping fixes the rounding, so
  // reordering the taps can change results. Six taps run as one group of four and two single ones.
  static void pass(float* __restrict acc, const float* const* tap, const float* k, int n,
                   bool fresh, int count) {
    int e = 0;
    for (; e + 4 <= n; e += 4) {
      const float k0 = k[e], k1 = k[e + 1], k2 = k[e + 2], k3 = k[e + 3];
      const float *p0 = tap[e], *p1 = tap[e + 1], *p2 = tap[e + 2], *p3 = tap[e + 3];
      if (fresh) {
        for (int i = 0; i < count; ++i)
          acc[i] = std::fma(k1, p1[i], k0 * p0[i]) + std::fma(k3, p3[i], k2 * p2[i]);
      } else {
        // The running sum enters through the first pair; the second pair is summed apart and added
        // last.
        for (int i = 0; i < count; ++i)
          acc[i] = std::fma(k1, p1[i], std::fma(k0, p0[i], acc[i])) +
                   std::fma(k3, p3[i], k2 * p2[i]);
      }
      // Later taps must add to what this group stored, not replace it.
      fresh = false;
    }
    for (; e < n; ++e) {
      const float ke = k[e];
      const float* p = tap[e];
      if (fresh) {
        // A zero weight still has to start the sum, and writing 0 outright keeps an infinite or
        // not-a-number sample from spreading.
        for (int i = 0; i < count; ++i) acc[i] = ke == 0.0f ? 0.0f : ke * p[i];
        fresh = false;
      } else if (ke != 0.0f) {
        for (int i = 0; i < count; ++i) acc[i] = acc[i] + ke * p[i];
      }
    }
  }

  // Both branches clamp to 0..255 and truncate, so 254.9 gives 254; they differ only for
  // not-a-number.
  static void store(uint8_t* out, const float* acc, int count, int channels) {
    if (channels == 4) {
      // Maximum, minimum and conversion keep a not-a-number to the end,
      // where it becomes 0.
      for (int i = 0; i < count; ++i) {
        float v = acc[i] > 0.0f ? acc[i] : 0.0f;
        v = v < 255.0f ? v : 255.0f;
        out[i] = static_cast<uint8_t>(v);
      }
    } else {
      // Number-preferring minimum first: not-a-number gives 255.
      for (int i = 0; i < count; ++i) {
        float v = acc[i] < 255.0f ? acc[i] : 255.0f;
        v = v > 0.0f ? v : 0.0f;
        out[i] = static_cast<uint8_t>(v);
      }
    }
  }
};

}  // namespace

Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale) {
  return convolution::fast_convolve<TwinRule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale) {
  return convolution::fast_convolve_separable<TwinRule>(src, kernel, n, scale);
}

void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  convolution::fast_convolve_separable_region<TwinRule>(dst, region, src, kernel, n, scale);
}

void convolve_row_rgba(float* row, int pixels, const float* padded, const float* kernel, int n,
                       bool fresh, float factor) {
  convolution::row_pass<TwinRule>(row, padded, kernel, n, fresh, factor, pixels, 4);
}

void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor) {
  convolution::convolve_float_plane<TwinRule>(plane, rows, columns, kernel, length, out_or_null,
                                              factor);
}

}  // namespace base::twin
