#include "base/image/convolve_bodies.h"

#include <arm_sve.h>

#include <cstdint>

#define VELTRIX_CONVOLUTION_ISA sve
#include "base/image/convolve_schedule.h"

namespace base::sve {

namespace {

// The SVE rule: one fused multiply-add per tap in tap order. Every loop
// covers exactly `count` elements with a predicate built from the index,
// so each element takes the same operations whatever the vector length and
// nothing past a row's end is touched.
struct SveRule {
  using Sample = float16_t;
  static constexpr int kLanes = 1;

  static void pass(float16_t* acc, const float16_t* const* tap, const float* k, int n, bool fresh,
                   int count) {
    const int step = static_cast<int>(svcnth());
    const int grouped = n / 4 * 4;
    for (int e = 0; e < n; ++e) {
      const float16_t w = static_cast<float16_t>(k[e]);
      const svfloat16_t wv = svdup_n_f16(w);
      const float16_t* p = tap[e];
      if (e >= grouped && w == 0) {
        if (fresh)
          for (int i = 0; i < count; i += step)
            svst1_f16(svwhilelt_b16(i, count), acc + i, svdup_n_f16(0));
      } else if (fresh) {
        for (int i = 0; i < count; i += step) {
          const svbool_t pg = svwhilelt_b16(i, count);
          svst1_f16(pg, acc + i, svmul_f16_x(pg, svld1_f16(pg, p + i), wv));
        }
      } else {
        for (int i = 0; i < count; i += step) {
          const svbool_t pg = svwhilelt_b16(i, count);
          svst1_f16(pg, acc + i, svmla_f16_x(pg, svld1_f16(pg, acc + i), svld1_f16(pg, p + i), wv));
        }
      }
      fresh = false;
    }
  }

  static void scale(float16_t* row, int count, float factor) {
    if (factor == 1.0f) return;
    const svfloat16_t s = svdup_n_f16(static_cast<float16_t>(factor));
    for (int i = 0; i < count; i += static_cast<int>(svcnth())) {
      const svbool_t pg = svwhilelt_b16(i, count);
      svst1_f16(pg, row + i, svmul_f16_x(pg, svld1_f16(pg, row + i), s));
    }
  }

  // Limited to 255 (the minimum keeps a not-a-number), then toward zero to
  // unsigned (not-a-number and negatives give 0), one byte per element.
  static void store(uint8_t* out, const float16_t* acc, int count, int) {
    const svfloat16_t top = svdup_n_f16(255);
    for (int i = 0; i < count; i += static_cast<int>(svcnth())) {
      const svbool_t pg = svwhilelt_b16(i, count);
      const svuint16_t v = svcvt_u16_f16_x(pg, svmin_f16_x(pg, svld1_f16(pg, acc + i), top));
      svst1b_u16(pg, out + i, v);
    }
  }
};

}  // namespace

Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale) {
  return convolution::fast_convolve<SveRule>(src, kernel, kw, kh, scale);
}

Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale) {
  return convolution::fast_convolve_separable<SveRule>(src, kernel, n, scale);
}

void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  convolution::fast_convolve_separable_region<SveRule>(dst, region, src, kernel, n, scale);
}

}  // namespace base::sve
