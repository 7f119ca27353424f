// The SVE float micro-kernel: column panels of 4 vectors, depth chunks of
// 192 packed from B, 4 rows × 4 vectors of accumulators summed from zero
// per chunk (A read four depth steps per load) and added to C; single rows
// fuse straight into C. Built with
// +sve; run only when has_armv8_sve. Adds to what C holds.
#include <arm_sve.h>

#include <algorithm>
#include <vector>

#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::cpu::sve {

void sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                  const float* B, float* C) {
  constexpr int64_t kDepth = 192;
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t r1 = static_cast<int64_t>(range.row_end);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t c1 = static_cast<int64_t>(range.column_end);
  if (c1 <= c0 || r1 <= r0 || K <= 0) return;
  const int64_t vl = static_cast<int64_t>(svcntw());
  const svbool_t all = svptrue_b32();
  // One panel: 192 depth steps of 4 vectors.
  std::vector<float> panel(static_cast<size_t>(kDepth * 4 * vl));
  for (int64_t c = c0; c < c1; c += 4 * vl) {
    const int64_t w = std::min(c1 - c, 4 * vl);
    // SVE values cannot live in arrays: four named predicates and a 4 × 4
    // block of named accumulators.
    const svbool_t pg0 = svwhilelt_b32_s64(0, w), pg1 = svwhilelt_b32_s64(vl, w),
                   pg2 = svwhilelt_b32_s64(2 * vl, w), pg3 = svwhilelt_b32_s64(3 * vl, w);
    for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
      const int64_t kcur = std::min(kDepth, K - k0);
      for (int64_t d = 0; d < kcur; ++d) {
        const float* b = B + (k0 + d) * N + c;
        float* p = panel.data() + d * 4 * vl;
        svst1_f32(all, p, svld1_f32(pg0, b));
        svst1_f32(all, p + vl, svld1_f32(pg1, b + vl));
        svst1_f32(all, p + 2 * vl, svld1_f32(pg2, b + 2 * vl));
        svst1_f32(all, p + 3 * vl, svld1_f32(pg3, b + 3 * vl));
      }
      int64_t r = r0;
      for (; r + 4 <= r1; r += 4) {
#define VELTRIX_ROW_ACC(t) \
  svfloat32_t a##t##0 = svdup_n_f32(0.0f), a##t##1 = a##t##0, a##t##2 = a##t##0, a##t##3 = a##t##0;
        VELTRIX_ROW_ACC(0)
        VELTRIX_ROW_ACC(1)
        VELTRIX_ROW_ACC(2)
        VELTRIX_ROW_ACC(3)
#undef VELTRIX_ROW_ACC
        const float* ar = A + r * K + k0;
        int64_t d = 0;
        // Four depth steps per row load: LD1RQ puts A's four values in
        // every 128-bit segment, and the indexed FMLA takes one of them.
        for (; d + 4 <= kcur; d += 4) {
          const svfloat32_t x0 = svld1rq_f32(all, ar + d), x1 = svld1rq_f32(all, ar + K + d),
                            x2 = svld1rq_f32(all, ar + 2 * K + d),
                            x3 = svld1rq_f32(all, ar + 3 * K + d);
#define VELTRIX_STEP(j)                                                                   \
  {                                                                                       \
    const float* p = panel.data() + (d + (j)) * 4 * vl;                                   \
    const svfloat32_t b0 = svld1_f32(all, p), b1 = svld1_f32(all, p + vl),                \
                      b2 = svld1_f32(all, p + 2 * vl), b3 = svld1_f32(all, p + 3 * vl);   \
    VELTRIX_LANE_FMA(0, j) VELTRIX_LANE_FMA(1, j) VELTRIX_LANE_FMA(2, j)                  \
    VELTRIX_LANE_FMA(3, j)                                                                \
  }
#define VELTRIX_LANE_FMA(t, j)                     \
  a##t##0 = svmla_lane_f32(a##t##0, b0, x##t, j); \
  a##t##1 = svmla_lane_f32(a##t##1, b1, x##t, j); \
  a##t##2 = svmla_lane_f32(a##t##2, b2, x##t, j); \
  a##t##3 = svmla_lane_f32(a##t##3, b3, x##t, j);
          VELTRIX_STEP(0)
          VELTRIX_STEP(1)
          // Keeps the next two steps' panel loads below the first two: with
          // all sixteen hoisted the accumulators spill.
          asm volatile("" ::: "memory");
          VELTRIX_STEP(2)
          VELTRIX_STEP(3)
#undef VELTRIX_LANE_FMA
#undef VELTRIX_STEP
        }
        for (; d < kcur; ++d) {
          const float* p = panel.data() + d * 4 * vl;
          const svfloat32_t b0 = svld1_f32(all, p), b1 = svld1_f32(all, p + vl),
                            b2 = svld1_f32(all, p + 2 * vl), b3 = svld1_f32(all, p + 3 * vl);
#define VELTRIX_ROW_FMA(t)                               \
  {                                                      \
    const float x = ar[(t) * K + d];                     \
    a##t##0 = svmla_n_f32_x(all, a##t##0, b0, x);        \
    a##t##1 = svmla_n_f32_x(all, a##t##1, b1, x);        \
    a##t##2 = svmla_n_f32_x(all, a##t##2, b2, x);        \
    a##t##3 = svmla_n_f32_x(all, a##t##3, b3, x);        \
  }
          VELTRIX_ROW_FMA(0)
          VELTRIX_ROW_FMA(1)
          VELTRIX_ROW_FMA(2)
          VELTRIX_ROW_FMA(3)
#undef VELTRIX_ROW_FMA
        }
#define VELTRIX_ROW_STORE(t)                                                              \
  {                                                                                       \
    float* out = C + (r + (t)) * N + c;                                                   \
    svst1_f32(pg0, out, svadd_f32_x(pg0, svld1_f32(pg0, out), a##t##0));                  \
    svst1_f32(pg1, out + vl, svadd_f32_x(pg1, svld1_f32(pg1, out + vl), a##t##1));        \
    svst1_f32(pg2, out + 2 * vl, svadd_f32_x(pg2, svld1_f32(pg2, out + 2 * vl), a##t##2)); \
    svst1_f32(pg3, out + 3 * vl, svadd_f32_x(pg3, svld1_f32(pg3, out + 3 * vl), a##t##3)); \
  }
        VELTRIX_ROW_STORE(0)
        VELTRIX_ROW_STORE(1)
        VELTRIX_ROW_STORE(2)
        VELTRIX_ROW_STORE(3)
#undef VELTRIX_ROW_STORE
      }
      for (; r < r1; ++r) {
        float* out = C + r * N + c;
        svfloat32_t c0v = svld1_f32(pg0, out), c1v = svld1_f32(pg1, out + vl),
                    c2v = svld1_f32(pg2, out + 2 * vl), c3v = svld1_f32(pg3, out + 3 * vl);
        for (int64_t d = 0; d < kcur; ++d) {
          const float x = A[r * K + k0 + d];
          const float* p = panel.data() + d * 4 * vl;
          c0v = svmla_n_f32_x(all, c0v, svld1_f32(all, p), x);
          c1v = svmla_n_f32_x(all, c1v, svld1_f32(all, p + vl), x);
          c2v = svmla_n_f32_x(all, c2v, svld1_f32(all, p + 2 * vl), x);
          c3v = svmla_n_f32_x(all, c3v, svld1_f32(all, p + 3 * vl), x);
        }
        svst1_f32(pg0, out, c0v);
        svst1_f32(pg1, out + vl, c1v);
        svst1_f32(pg2, out + 2 * vl, c2v);
        svst1_f32(pg3, out + 3 * vl, c3v);
      }
    }
  }
}

}  // namespace ml::cpu::sve
