// The frame of the transposed int8 GEMM: the driver over a kernel of the
// NEON family, accumulator set-up and requantisation. Portable code; the
// kernels carry the processor-specific bodies.
#include <algorithm>
#include <memory>
#include <vector>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"
#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

// Sets each entry to every part of Σ(a − z_in)(w − z_w) plus bias except Σa·w, which the kernel
// adds later. For a = {3, 5}, w = {1, 2} and both zero points 1, without a bias, it writes 1 · (2
// − 8) − 3 = −9; the kernel adds 13, giving 4. Entries between N and the stride are not written.
void init_accumulators(int32_t M, int32_t N, int32_t K, const int32_t* bias, int32_t* acc,
                       BiasType bias_type, const std::vector<int32_t>& bias_offset,
                       int32_t z_in, const std::vector<int8_t>& z_w, const int32_t* sum_a,
                       const int32_t* sum_w, int32_t stride) {
  // Only the low byte counts, read as signed, so 255 acts as −1.
  const int32_t zin = static_cast<int8_t>(z_in);
  // zero_point_correction plus the bias term, regrouped in wrapping 32-bit
  // arithmetic (the same bits in any order): z_w[j] · (K · z_in − ΣA_i)
  // plus a per-column constant, plus bias[i] for a bias per row. The row
  // loop is then one multiply-add per entry, which vectorises.
  std::vector<uint32_t> zero_points(static_cast<size_t>(std::max(N, 0)));
  std::vector<uint32_t> columns(zero_points.size());
  const bool biased = bias_type == kBiasPerRow || bias_type == kBiasPerColumn;
  for (int32_t j = 0; j < N; ++j) {
    zero_points[j] = static_cast<uint32_t>(static_cast<int32_t>(lowp::column_entry(z_w, j)));
    uint32_t c = 0u - static_cast<uint32_t>(zin) * static_cast<uint32_t>(sum_w[j]);
    if (biased) {
      // The offset belongs to the column even when the bias is per row, and is left out when there
      // is no bias.
      c -= static_cast<uint32_t>(lowp::column_entry(bias_offset, j));
      if (bias_type == kBiasPerColumn) c += static_cast<uint32_t>(bias[j]);
    }
    columns[j] = c;
  }
  const uint32_t* zp = zero_points.data();
  const uint32_t* cs = columns.data();
  for (int32_t i = 0; i < M; ++i) {
    uint32_t* out = reinterpret_cast<uint32_t*>(acc + int64_t{i} * stride);
    const uint32_t t = static_cast<uint32_t>(K) * static_cast<uint32_t>(zin) -
                       static_cast<uint32_t>(sum_a[i]);
    // The bias pointer is read only for the two biased kinds, so other kinds may pass null.
    const uint32_t row = bias_type == kBiasPerRow ? static_cast<uint32_t>(bias[i]) : 0u;
    for (int32_t j = 0; j < N; ++j) out[j] = zp[j] * t + cs[j] + row;
  }
}

// Scales the accumulators to int8. Columns up to the last multiple of 4 follow the vector rules
// and the rest use separate scalar helpers, so the split is part of the result: N = 10 gives
// columns 0 to 7 and 8 to 9. Input rows lie stride entries apart, output rows N bytes apart.
void requantize_output(int32_t M, int32_t N, const int32_t* acc, int8_t* C,
                       const std::vector<int32_t>& quantized_multiplier,
                       const std::vector<int32_t>& right_shift, int32_t z_out, int32_t stride) {
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  const int32_t zout = static_cast<int8_t>(z_out);
  const int32_t grouped = N / 4 * 4;
  // One multiplier and shift for every column: the same steps with the list
  // reads hoisted, which lets the compiler vectorise the whole groups.
  const bool per_tensor = quantized_multiplier.size() == 1;
  const int32_t m0 = per_tensor ? quantized_multiplier[0] : 0;
  const int32_t s0 = per_tensor ? right_shift[0] : 0;
#if defined(__x86_64__)
  // This call covers the grouped columns of all M rows at once, so it stands outside the row loop.
  // The per-tensor case is done row by row inside it, which is why grouped_done holds for both.
  if (!per_tensor)
    (base::has_avx512f() ? lowp::avx512::requantize_per_column
                         : lowp::avx2::requantize_per_column)(
        M, grouped, acc, stride, C, N, quantized_multiplier.data(), right_shift.data(), zout);
  const bool grouped_done = true;
#else
  const bool grouped_done = per_tensor;
#endif
  for (int32_t i = 0; i < M; ++i) {
    const int32_t* row = acc + int64_t{i} * stride;
    int8_t* out = C + int64_t{i} * N;
    if (per_tensor) {
#if defined(__x86_64__)
      lowp::avx2::requantize_per_tensor(row, out, grouped, m0, s0, zout);
#elif defined(__aarch64__)
      lowp::neon::requantize_per_tensor(row, out, grouped, m0, s0, zout);
#else
      for (int32_t j = 0; j < grouped; ++j) {
        const int32_t y = lowp::rounding_shift_up(
            lowp::saturating_rounding_doubling_high_multiply(row[j], m0), s0);
        out[j] = lowp::clamp_to_int8(lowp::wrap_add(y, zout));
      }
#endif
    }
    // Runs only for per-column lists on builds without a vector body for them; otherwise it starts
    // at its own end and does nothing.
    for (int32_t j = grouped_done ? grouped : 0; j < grouped; ++j) {
      const int32_t m = lowp::column_entry(quantized_multiplier, j);
      const int32_t s = lowp::column_entry(right_shift, j);
      const int32_t y =
          lowp::rounding_shift_up(lowp::saturating_rounding_doubling_high_multiply(row[j], m), s);
      // A lane add wraps; the narrowing then saturates.
      out[j] = lowp::clamp_to_int8(lowp::wrap_add(y, zout));
    }
    // The last N mod 4 columns add the zero point in 64 bits, so an extreme value saturates here
    // where a grouped column would wrap first.
    for (int32_t j = grouped; j < N; ++j) {
      const int32_t m = lowp::column_entry(quantized_multiplier, j);
      const int32_t s = lowp::column_entry(right_shift, j);
      const int32_t y = lowp::rounding_divide(lowp::rounding_high_multiply(row[j], m), s);
      out[j] = lowp::clamp_to_int8(int64_t{y} + zout);
    }
  }
}

// The order is fixed: sums of A and B, correction terms, kernel, rescaling. The kernel must add to
// the accumulators rather than overwrite them, or the corrections are lost. It also sets its own
// limits on K: nt_kernel reads a depth tail from the last 16 bytes of a row, so it needs K of at
// least 16 whenever K is not a multiple of 16.
void gemmlowp_nt_neon(lowp::NtKernel kernel, const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                      const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                      const std::vector<int32_t>& quantized_multiplier,
                      const std::vector<int32_t>& right_shift, int32_t z_in,
                      const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                      int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a,
                      const std::vector<int32_t>* precalc_sum_cols_b) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  // Lists that do not fit N fail here, before any sums or allocation.
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  const std::vector<int32_t> sum_a =
      precalc_sum_rows_a ? *precalc_sum_rows_a : Matrix<int8_t>{M, K, A.data}.sum_rows<int32_t>();
  // B's data holds N rows of K values, one per output column, so its column sums are row sums with
  // the extents swapped. Sums passed in are taken as they are and must match the data.
  const std::vector<int32_t> sum_b = precalc_sum_cols_b
                                         ? *precalc_sum_cols_b
                                         : Matrix<int8_t>{N, K, B.data}.sum_rows<int32_t>();
  // The three calls below must share this stride, as it places every row in the buffer.
  const int32_t stride = accumulator_stride(N);
  const size_t count = static_cast<size_t>(std::max(M, 0)) * static_cast<size_t>(stride);
  // The buffer needs no clearing, since init_accumulators assigns all N entries of a row before
  // the kernel adds to them.
  std::unique_ptr<int32_t, base::detail::Deleter> acc(
      static_cast<int32_t*>(base::detail::alloc(count * sizeof(int32_t))));
  init_accumulators(M, N, K, bias.data, acc.get(), bias_type, bias_offset, z_in, z_w,
                    sum_a.data(), sum_b.data(), stride);
  kernel(M, N, K, A.data, B.data, acc.get(), stride);
  requantize_output(M, N, acc.get(), C.data, quantized_multiplier, right_shift, z_out, stride);
}

}  // namespace ml::cpu
