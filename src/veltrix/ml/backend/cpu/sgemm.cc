/*
 * Multiplies two dense float matrices with a kernel picked for the processor at run time, then
 * adds an optional bias. C is zeroed first because some kernels add to what it holds, and the bias
 * goes in last because others overwrite it.
 */
#include "veltrix/ml/backend/cpu/sgemm.h"

#include <algorithm>

#include "base/cpu_features.h"

namespace ml::cpu {

SgemmChoice choose_sgemm_kernel() {
#if defined(__aarch64__)
  // The first match wins, so a processor with several of these extensions gets the earliest one
  // listed.
  if (base::has_armv8_sme2()) return {sme2::sgemm_kernel, "sme2"};
  if (base::has_armv8_sme()) return {sme::sgemm_kernel, "sme"};
  if (base::has_armv8_sve()) return {sve::sgemm_kernel, "sve"};
  return {neon::sgemm_kernel, "neon"};
#elif defined(__x86_64__)
  if (base::has_avx512f()) return {avx512::sgemm_kernel, "avx512"};
  return {avx2::sgemm_kernel, "avx2"};
#else
  return {twin::sgemm_kernel, "twin"};
#endif
}

void add_sgemm_bias(const SgemmRange& range, int32_t N, const float* bias, float* C,
                    BiasType bias_type) {
  // For other bias types the function returns before reading the bias pointer.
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
  // Negative sizes become 0 before the cast, which would otherwise turn −1 into a huge unsigned
  // bound.
  const SgemmRange range{0, static_cast<uint64_t>(std::max(M, 0)), 0,
                         static_cast<uint64_t>(std::max(N, 0))};
  choose_sgemm_kernel().kernel(range, M, N, K, A.data, B.data, C.data);
  add_sgemm_bias(range, N, bias.data, C.data, bias_type);
}

}  // namespace ml::cpu
