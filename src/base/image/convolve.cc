/*
 * Convolves 8-bit images and float planes by routing each call to a body suited to the processor.
 * The public entries look up a table of function pointers and forward their arguments unchanged,
 * while the generic namespace instantiates the shared convolution templates with PortableRule, the
 * scalar accumulate-and-store rule defined here. Sharpening goes through the selected body, but
 * the binomial blur calls the portable one directly. Rounding differs between rules, so changing a
 * route or the order of a sum can change output bytes.
 */
#include "base/image/convolve.h"

#include <cmath>
#include <cstdint>

#include "base/cpu_features.h"
#include "base/image/convolve_bodies.h"
#include "base/image/convolve_schedule.h"

namespace base {

// The weights add up to 1, so flat areas keep their value: 5 * 100 - 4 * 100 = 100. A sample of
// 120 among neighbours of 100 becomes 200.
const float kSharpenKernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

namespace {

// The portable accumulation rule (see convolve_bodies.h).
struct PortableRule {
  static constexpr int kLanes = 1;

  // Adds k[e] * tap[e][i] over the n taps into acc[i]. When fresh is true, acc holds no earlier
  // sum and is overwritten, so it may start uninitialised. acc must not overlap the tap rows, as
  // __restrict promises.
  static void pass(float* __restrict acc, const float* const* tap, const float* k, int n,
                   bool fresh, int count) {
    int e = 0;
    // Taps go four at a time, then singly: nine taps make two groups and one single. The grouping
    // fixes where rounding happens, so regrouping can change the low bits.
    for (; e + 4 <= n; e += 4) {
      const float k0 = k[e], k1 = k[e + 1], k2 = k[e + 2], k3 = k[e + 3];
      const float *p0 = tap[e], *p1 = tap[e + 1], *p2 = tap[e + 2], *p3 = tap[e + 3];
      if (fresh) {
        // In each pair the second product is rounded on its own, then fma adds the first product
        // with a single rounding; swapping the operands is not neutral.
        for (int i = 0; i < count; ++i)
          acc[i] = std::fma(k0, p0[i], k1 * p1[i]) + std::fma(k2, p2[i], k3 * p3[i]);
      } else {
        for (int i = 0; i < count; ++i)
          acc[i] = (acc[i] + std::fma(k0, p0[i], k1 * p1[i])) + std::fma(k2, p2[i], k3 * p3[i]);
      }
      // Just the first group may overwrite; later groups and leftover taps must add to it.
      fresh = false;
    }
    for (; e < n; ++e) {
      const float ke = k[e];
      const float* p = tap[e];
      if (fresh) {
        // A zero weight still has to write here, since acc has no value yet. Once a sum exists,
        // the branch below can skip zero weights altogether.
        for (int i = 0; i < count; ++i) acc[i] = ke == 0.0f ? 0.0f : ke * p[i];
        fresh = false;
      } else if (ke != 0.0f) {
        for (int i = 0; i < count; ++i) acc[i] = std::fma(ke, p[i], acc[i]);
      }
    }
  }

  static void store(uint8_t* out, const float* acc, int count, int) {
    for (int i = 0; i < count; ++i) {
      // After the clamp the cast truncates, so 254.9 is stored as 254. Both comparisons are
      // written so that the fallback value is taken when they are false.
      float v = acc[i] < 255.0f ? acc[i] : 255.0f;  // not-a-number gives 255
      v = v > 0.0f ? v : 0.0f;
      out[i] = static_cast<uint8_t>(v);
    }
  }
};

// The weights 1, 4, 6, 4, 1 over the square root of 70, and one step below
// the single nearest to 16 over that root: each pass is 1, 4, 6, 4, 1 over
// 16 up to rounding, and uniform images stay unchanged.
const float kBinomialKernel[5] = {0.11952286f, 0.47809145f, 0.71713716f, 0.47809145f,
                                  0.11952286f};
// 0.11952286 / 1.9123657 is about 0.0625, one sixteenth. Because PortableRule::store truncates, a
// sum just under a whole number would lose a level, 99.99 becoming 99, so rounding this constant
// up could darken uniform images.
constexpr float kBinomialScale = 1.9123657f;

}  // namespace

namespace generic {

Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale) {
  return convolution::convolve_2d<PortableRule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale) {
  return convolution::convolve_separable<PortableRule>(src, kernel, n, scale);
}

void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  convolution::convolve_separable_region<PortableRule>(dst, region, src, kernel, n, scale);
}

void convolve_row(float* acc, const float* padded, const float* kernel, int n, bool fresh,
                  float factor, int pixels, int channels) {
  convolution::row_pass<PortableRule>(acc, padded, kernel, n, fresh, factor, pixels, channels);
}

void load_padded_row(float* row, const uint8_t* source, int width, int pad) {
  convolution::load_padded(row, source, width, 0, width, pad, 4);
}

void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor) {
  convolution::convolve_float_plane<PortableRule>(plane, rows, columns, kernel, length,
                                                  out_or_null, factor);
}

}  // namespace generic

// The order is a preference: a processor with both SVE and half precision gets the SVE set. All
// three pointers come from one set, so the 2-D and separable forms are dispatched alike.
ConvolveBodies convolve_bodies() {
#if defined(__aarch64__)
  if (has_armv8_sve())
    return {sve::convolve, sve::convolve_separable, sve::convolve_separable_region, "sve"};
  if (has_armv8_fp16())
    return {neonfp16::convolve, neonfp16::convolve_separable,
            neonfp16::convolve_separable_region, "neonfp16"};
  return {neon::convolve, neon::convolve_separable, neon::convolve_separable_region, "neon"};
#else
  return {twin::convolve, twin::convolve_separable, twin::convolve_separable_region, "twin"};
#endif
}

// Does not probe for SVE or half precision, unlike convolve_bodies(), so float results do not vary
// with those features.
FloatPlaneBody float_plane_body() {
#if defined(__aarch64__)
  return {neon::convolve_float_plane, "neon"};
#else
  return {twin::convolve_float_plane, "twin"};
#endif
}

Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale) {
  return convolve_bodies().convolve(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale) {
  return convolve_bodies().convolve_separable(src, kernel, n, scale);
}

void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  convolve_bodies().convolve_separable_region(dst, region, src, kernel, n, scale);
}

// With 8-bit samples every partial sum is a whole number between -1020 and 1275, which even half
// precision holds exactly, so the chosen body does not affect the result.
Image<unsigned char> sharpen(const Image<unsigned char>& src) {
  return convolve(src, kSharpenKernel, 3, 3, 1.0f);
}

// Calls the generic body rather than the dispatching entry because kBinomialScale is tuned to
// rounding, and another body may round differently.
Image<unsigned char> binomial_blur(const Image<unsigned char>& src) {
  return generic::convolve_separable(src, kBinomialKernel, 5, kBinomialScale);
}

void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor) {
  float_plane_body().convolve_float_plane(plane, rows, columns, kernel, length, out_or_null,
                                          factor);
}

}  // namespace base
