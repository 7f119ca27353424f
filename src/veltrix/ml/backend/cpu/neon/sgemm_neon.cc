// The Advanced SIMD float micro-kernel (aarch64 builds): 4 rows × 16
// columns of accumulators over a packed 192 × 16 panel of B. Each output's
// products are fused in increasing depth from zero per depth block and the
// block sums are added to C in order, exactly as the portable twin does.
#include <arm_neon.h>

#include <algorithm>

#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::cpu {

void sgemm_neon(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                const float* B, float* C) {
  constexpr int64_t kColumns = 16;
  constexpr int64_t kDepth = 192;
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t r1 = static_cast<int64_t>(range.row_end);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t c1 = static_cast<int64_t>(range.column_end);
  if (c1 <= c0 || K <= 0) return;
  alignas(64) float panel[kDepth * kColumns];
  alignas(64) float scratch_a[4 * kDepth] = {};
  for (int64_t cb = c0; cb < c1; cb += kColumns) {
    const int64_t w = std::min(kColumns, c1 - cb);
    for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
      const int64_t d = std::min(kDepth, K - k0);
      for (int64_t kk = 0; kk < d; ++kk) {
        std::copy_n(B + (k0 + kk) * N + cb, w, panel + kk * kColumns);
        std::fill(panel + kk * kColumns + w, panel + (kk + 1) * kColumns, 0.0f);
      }
      for (int64_t rb = r0; rb < r1; rb += 4) {
        const int64_t present = std::min<int64_t>(4, r1 - rb);
        // Missing rows read zeros and their sums are dropped.
        const float* a[4];
        for (int64_t r = 0; r < 4; ++r)
          a[r] = r < present ? A + (rb + r) * K + k0 : scratch_a + r * kDepth;
        float32x4_t acc[4][4];
        for (auto& row : acc)
          for (auto& v : row) v = vdupq_n_f32(0.0f);
        for (int64_t kk = 0; kk < d; ++kk) {
          const float* p = panel + kk * kColumns;
          const float32x4_t b0 = vld1q_f32(p), b1 = vld1q_f32(p + 4), b2 = vld1q_f32(p + 8),
                            b3 = vld1q_f32(p + 12);
          for (int r = 0; r < 4; ++r) {
            const float x = a[r][kk];
            acc[r][0] = vfmaq_n_f32(acc[r][0], b0, x);
            acc[r][1] = vfmaq_n_f32(acc[r][1], b1, x);
            acc[r][2] = vfmaq_n_f32(acc[r][2], b2, x);
            acc[r][3] = vfmaq_n_f32(acc[r][3], b3, x);
          }
        }
        for (int64_t r = 0; r < present; ++r) {
          float* c = C + (rb + r) * N + cb;
          if (w == kColumns) {
            for (int v = 0; v < 4; ++v) vst1q_f32(c + 4 * v, vaddq_f32(vld1q_f32(c + 4 * v), acc[r][v]));
          } else {
            alignas(16) float tile[kColumns] = {};
            std::copy_n(c, w, tile);
            for (int v = 0; v < 4; ++v)
              vst1q_f32(tile + 4 * v, vaddq_f32(vld1q_f32(tile + 4 * v), acc[r][v]));
            std::copy_n(tile, w, c);
          }
        }
      }
    }
  }
}

}  // namespace ml::cpu
