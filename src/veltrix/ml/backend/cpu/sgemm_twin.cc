// The portable twin of the Advanced SIMD float micro-kernel: the same
// blocking and the same fused multiply-add order per output value.
#include <algorithm>
#include <cmath>

#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::cpu::twin {

void sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                  const float* B, float* C) {
  constexpr int64_t kColumns = 16;
  constexpr int64_t kDepth = 192;
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t r1 = static_cast<int64_t>(range.row_end);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t c1 = static_cast<int64_t>(range.column_end);
  if (c1 <= c0 || K <= 0) return;
  alignas(64) float panel[kDepth * kColumns];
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
        // All 16 lanes, as the vector body computes them (lanes past w are
        // dropped).
        float a[4][kDepth] = {};
        for (int64_t r = 0; r < present; ++r) std::copy_n(A + (rb + r) * K + k0, d, a[r]);
        float acc[4][kColumns] = {};
        // Row by row: each value's own order of depth steps is unchanged.
        for (int64_t r = 0; r < present; ++r) {
          float row[kColumns] = {};
          for (int64_t kk = 0; kk < d; ++kk) {
            const float* p = panel + kk * kColumns;
            for (int64_t lane = 0; lane < kColumns; ++lane)
              row[lane] = std::fma(a[r][kk], p[lane], row[lane]);
          }
          std::copy_n(row, kColumns, acc[r]);
        }
        for (int64_t r = 0; r < present; ++r)
          for (int64_t lane = 0; lane < w; ++lane) C[(rb + r) * N + cb + lane] += acc[r][lane];
      }
    }
  }
}

}  // namespace ml::cpu::twin
