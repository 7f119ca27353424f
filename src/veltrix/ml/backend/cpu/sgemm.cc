#include "veltrix/ml/backend/cpu/sgemm.h"

#include <algorithm>
#include <cmath>

#include "base/cpu_features.h"

namespace ml::cpu {

#if !defined(__aarch64__)
// The portable twin of the Advanced SIMD body: the same blocking and the
// same fused multiply-add order per output value.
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
#endif

SgemmKernel choose_sgemm_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_sme2()) return sme2_sgemm_kernel;
  if (base::has_armv8_sme()) return sme_sgemm_kernel;
  if (base::has_armv8_sve()) return sve_sgemm_kernel;
#elif defined(__x86_64__)
  if (base::has_avx512f()) return sgemm_avx512;
  if (base::has_avx2() && base::has_x86_fma()) return sgemm_avx2;
#endif
  return sgemm_neon;
}

const char* sgemm_kernel_name(SgemmKernel kernel) {
#if defined(__aarch64__)
  if (kernel == sme2_sgemm_kernel) return "sme2_sgemm_kernel";
  if (kernel == sme_sgemm_kernel) return "sme_sgemm_kernel";
  if (kernel == sve_sgemm_kernel) return "sve_sgemm_kernel";
#elif defined(__x86_64__)
  if (kernel == sgemm_avx512) return "sgemm_avx512";
  if (kernel == sgemm_avx2) return "sgemm_avx2";
#endif
  if (kernel == sgemm_neon) return "sgemm_neon";
  return "unknown";
}

void add_sgemm_bias(const SgemmRange& range, int32_t N, const float* bias, float* C,
                    BiasType bias_type) {
  if (bias_type != kBiasPerRow && bias_type != kBiasPerColumn) return;
  for (uint64_t i = range.row_begin; i < range.row_end; ++i)
    for (uint64_t j = range.column_begin; j < range.column_end; ++j)
      C[i * static_cast<uint64_t>(N) + j] += bias_type == kBiasPerRow ? bias[i] : bias[j];
}

void sgemm(const Matrix<float>& A, const Matrix<float>& B, const Matrix<float>& bias,
           Matrix<float>& C, BiasType bias_type) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  if (M >= 1 && N >= 1) std::fill_n(C.data, int64_t{M} * N, 0.0f);
  const SgemmRange range{0, static_cast<uint64_t>(std::max(M, 0)), 0,
                         static_cast<uint64_t>(std::max(N, 0))};
  choose_sgemm_kernel()(range, M, N, K, A.data, B.data, C.data);
  add_sgemm_bias(range, N, bias.data, C.data, bias_type);
}

}  // namespace ml::cpu
