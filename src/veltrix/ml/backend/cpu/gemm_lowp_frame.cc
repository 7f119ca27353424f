// The row-major int8 driver: sums through the kernel it is given, then the
// driver form of the requantisation. Any processor; the kernels carry the
// processor-specific bodies.
#include <algorithm>
#include <memory>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/gemm_lowp.h"
#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

// The matrix-times-vector case: the depth in blocks of 16, then one at a
// time; the three sums exact as in the blocked kernel.
void matrix_times_vector(int32_t M, int32_t K, const int8_t* A, const int8_t* B, int32_t* acc,
                         int32_t* sum_a, int32_t* sum_b) {
  // With N equal to 1 the K weights lie next to each other, so B can be walked as a plain vector
  // and sum_b needs just one entry.
  for (int32_t k = 0; k < K; ++k) sum_b[0] = lowp::wrap_add(sum_b[0], B[k]);
  for (int32_t i = 0; i < M; ++i) {
    const int8_t* a = A + int64_t{i} * K;
    for (int32_t k = 0; k < K; ++k) {
      sum_a[i] = lowp::wrap_add(sum_a[i], a[k]);
      // An int8 product is at most 16384 in size and fits an int; only the running total can pass
      // 32 bits, hence the wrapping add.
      acc[i] = lowp::wrap_add(acc[i], a[k] * B[k]);
    }
  }
}

}  // namespace

void gemm_lowp_frame(lowp::RowMajorKernel kernel, const Matrix<int8_t>& A,
                     const Matrix<int8_t>& B, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                     BiasType bias_type, const std::vector<int32_t>& quantized_multiplier,
                     const std::vector<int32_t>& right_shift, int32_t z_in,
                     const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                     int32_t z_out) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  // A negative dimension is taken as zero here, since converted to size_t it would ask for an
  // enormous buffer.
  std::vector<int32_t> sum_a(std::max(M, 0), 0);
  std::vector<int32_t> sum_b(std::max(N, 0), 0);
  const size_t count = static_cast<size_t>(std::max(M, 0)) * static_cast<size_t>(std::max(N, 0));
  std::unique_ptr<int32_t, base::detail::Deleter> acc(
      static_cast<int32_t*>(base::detail::alloc(count * sizeof(int32_t))));
  // Both the vector case and the kernels add to what the buffer holds, so it has to start at zero.
  std::fill_n(acc.get(), count, 0);

  if (N == 1)
    matrix_times_vector(M, K, A.data, B.data, acc.get(), sum_a.data(), sum_b.data());
  else
    kernel(M, N, K, A.data, B.data, acc.get(), sum_a.data(), sum_b.data());

  if (M < 1 || N < 1) return;
  const int32_t zin = static_cast<int8_t>(z_in);
  const int32_t zout = static_cast<int8_t>(z_out);
  for (int32_t i = 0; i < M; ++i)
    for (int32_t j = 0; j < N; ++j) {
      // Expanding Σ(a − z_in)(b − z_w) leaves the raw product sum plus a correction built from K,
      // the zero points and the two sums. The kernel can therefore work on unshifted bytes.
      const int32_t x = lowp::wrap_add(
          acc.get()[int64_t{i} * N + j],
          lowp::zero_point_correction(K, zin, lowp::column_entry(z_w, j), sum_a[i], sum_b[j]));
      // The term is 64 bits wide because a 32-bit bias minus a 32-bit offset can need 33 bits. For
      // other bias types it stays 0 and neither bias nor bias_offset is read.
      int64_t term = 0;
      if (bias_type == kBiasPerRow || bias_type == kBiasPerColumn)
        term = int64_t{bias_type == kBiasPerRow ? bias.data[i] : bias.data[j]} -
               lowp::column_entry(bias_offset, j);
      const int32_t m = lowp::column_entry(quantized_multiplier, j);
      // Rounding the two parts separately is visible in the output. With m = 2^30, a factor of one
      // half, x = 1 and term = 1 each round up to 1 and give 2, while scaling their sum of 2 once
      // would give 1.
      const int32_t y = lowp::wrap_add(lowp::rounding_high_multiply(x, m),
                                       lowp::rounding_high_multiply(term, m));
      C.data[int64_t{i} * N + j] = lowp::clamp_to_int8(
          int64_t{zout} + lowp::rounding_divide(y, lowp::column_entry(right_shift, j)));
    }
}

}  // namespace ml::cpu
