// The common frame of the prepacked weight classes' multiply: row sums,
// accumulator (row stride N rounded up to 8), set-up, kernel,
// requantisation. The callers run their own list checks first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"
#include "veltrix/ml/backend/cpu/matrix.h"

namespace ml::cpu::detail {

// `kernel(acc, stride)` adds Σ A·W into the accumulator; `aligned` takes it
// 256-byte aligned.
template <typename Kernel>
void run_packed_frame(int32_t N, int32_t K, const std::vector<int32_t>& column_sums,
                      const Matrix<int8_t>& A, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                      BiasType bias_type, const std::vector<int32_t>& quantized_multiplier,
                      const std::vector<int32_t>& right_shift, int32_t z_in,
                      const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                      int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a,
                      bool aligned, Kernel kernel) {
  const int32_t M = A.rows;
  const std::vector<int32_t> sum_a =
      precalc_sum_rows_a ? *precalc_sum_rows_a : Matrix<int8_t>{M, K, A.data}.sum_rows<int32_t>();
  const int32_t stride = accumulator_stride(N);
  const size_t bytes =
      static_cast<size_t>(std::max(M, 0)) * static_cast<size_t>(stride) * sizeof(int32_t);
  int32_t* acc = static_cast<int32_t*>(aligned ? base::detail::aligned_alloc(bytes, 256)
                                               : base::detail::alloc(bytes));
  struct Release {
    int32_t* block;
    bool aligned;
    ~Release() { aligned ? base::aligned_free(block) : base::free(block); }
  } release{acc, aligned};
  init_accumulators(M, N, K, bias.data, acc, bias_type, bias_offset, z_in, z_w, sum_a.data(),
                    column_sums.data(), stride);
  kernel(acc, stride);
  requantize_output(M, N, acc, C.data, quantized_multiplier, right_shift, z_out, stride);
}

}  // namespace ml::cpu::detail
