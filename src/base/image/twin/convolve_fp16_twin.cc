#include <cmath>
#include <cstdint>

#include "base/image/convolve_bodies.h"
#include "base/image/convolve_schedule.h"
#include "base/image/twin/binary16.h"

namespace base::twin {

namespace {

// Rows hold binary16 values in floats; every operation rounds once to
// binary16 (products and sums of two such values are exact in double).
inline float h(double x) { return to_binary16(x); }

// The scaling and byte conversion both half-precision families share.
struct HalfRows {
  static constexpr int kLanes = 1;

  static void scale(float* row, int count, float factor) {
    if (factor == 1.0f) return;
    const double s = h(factor);
    for (int i = 0; i < count; ++i) row[i] = h(row[i] * s);
  }

  // Not-a-number and negative values give 0, values above 255 give 255,
  // the rest are truncated.
  static void store(uint8_t* out, const float* acc, int count, int) {
    for (int i = 0; i < count; ++i) {
      const float v = acc[i];
      out[i] = !(v > 0.0f) ? 0 : v > 255.0f ? 255 : static_cast<uint8_t>(v);
    }
  }
};

// The half-precision Advanced SIMD rule: every product rounded, a group of
// four taps added as ((s + p0) + p1) + (p2 + p3), or (p0 + p1) + (p2 + p3)
// when it starts the sum; leftover taps one by one, zero weights skipped.
struct Fp16Rule : HalfRows {
  static void pass(float* __restrict acc, const float* const* tap, const float* k, int n,
                   bool fresh, int count) {
    int e = 0;
    for (; e + 4 <= n; e += 4) {
      const double c0 = h(k[e]), c1 = h(k[e + 1]), c2 = h(k[e + 2]), c3 = h(k[e + 3]);
      const float *p0 = tap[e], *p1 = tap[e + 1], *p2 = tap[e + 2], *p3 = tap[e + 3];
      for (int i = 0; i < count; ++i) {
        const double x0 = h(p0[i] * c0), x1 = h(p1[i] * c1);
        const double right = h(double{h(p2[i] * c2)} + h(p3[i] * c3));
        const double left = fresh ? h(x0 + x1) : h(double{h(acc[i] + x0)} + x1);
        acc[i] = h(left + right);
      }
      fresh = false;
    }
    for (; e < n; ++e) {
      const double c = h(k[e]);
      const float* p = tap[e];
      if (fresh) {
        for (int i = 0; i < count; ++i) acc[i] = c == 0.0 ? 0.0f : h(p[i] * c);
        fresh = false;
      } else if (c != 0.0) {
        for (int i = 0; i < count; ++i) acc[i] = h(acc[i] + double{h(p[i] * c)});
      }
    }
  }
};

// The SVE rule: one fused multiply-add per tap, strictly in tap order; the
// first tap of a fresh sum is a rounded product. Leftover taps skip zero
// weights (a zero first tap starts the sum at 0).
struct SveRule : HalfRows {
  static void pass(float* __restrict acc, const float* const* tap, const float* k, int n,
                   bool fresh, int count) {
    const int grouped = n / 4 * 4;
    for (int e = 0; e < n; ++e) {
      const float w = h(k[e]);
      const float* p = tap[e];
      if (e >= grouped && w == 0.0f) {
        if (fresh)
          for (int i = 0; i < count; ++i) acc[i] = 0.0f;
      } else if (fresh) {
        for (int i = 0; i < count; ++i) acc[i] = h(double{w} * p[i]);
      } else {
        for (int i = 0; i < count; ++i) acc[i] = binary16_fma(w, p[i], acc[i]);
      }
      fresh = false;
    }
  }
};

}  // namespace

Image<unsigned char> convolve_fp16(const Image<unsigned char>& src, const float* kernel, int kw,
                                   int kh, float scale) {
  return convolution::fast_convolve<Fp16Rule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable_fp16(const Image<unsigned char>& src, const float* kernel,
                                             int n, float scale) {
  return convolution::fast_convolve_separable<Fp16Rule>(src, kernel, n, scale);
}

void convolve_separable_region_fp16(Image<unsigned char>& dst, const Rect& region,
                                    const Image<unsigned char>& src, const float* kernel, int n,
                                    float scale) {
  convolution::fast_convolve_separable_region<Fp16Rule>(dst, region, src, kernel, n, scale);
}

Image<unsigned char> convolve_sve(const Image<unsigned char>& src, const float* kernel, int kw,
                                  int kh, float scale) {
  return convolution::fast_convolve<SveRule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable_sve(const Image<unsigned char>& src, const float* kernel,
                                            int n, float scale) {
  return convolution::fast_convolve_separable<SveRule>(src, kernel, n, scale);
}

void convolve_separable_region_sve(Image<unsigned char>& dst, const Rect& region,
                                   const Image<unsigned char>& src, const float* kernel, int n,
                                   float scale) {
  convolution::fast_convolve_separable_region<SveRule>(dst, region, src, kernel, n, scale);
}

}  // namespace base::twin
