/*
 * Multiplies int8 matrices and requantises the result to int8. The main entry hands the work to a
 * shared frame with a kernel chosen for the processor. The two reference versions share one plain
 * triple loop and differ in how they read B. That loop corrects for zero points, builds the bias
 * terms in a second block, then adds and rescales both. Intermediate sums wrap at 32 bits.
 */
#include "veltrix/ml/backend/cpu/gemm_lowp.h"

#include <algorithm>
#include <memory>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

// Pairs the block with the allocator used in zeroed_int32; the default delete[] would not match
// it.
struct FreeBlock {
  void operator()(int32_t* block) const { base::free(block); }
};
using Int32Block = std::unique_ptr<int32_t[], FreeBlock>;

// A negative count is treated as zero. The zero fill matters to callers: fill_bias_terms may leave
// its block untouched, and zeros then mean no bias.
Int32Block zeroed_int32(int64_t count) {
  const size_t bytes = sizeof(int32_t) * static_cast<size_t>(std::max<int64_t>(count, 0));
  auto* block = static_cast<int32_t*>(base::detail::alloc(bytes));
  std::fill_n(block, std::max<int64_t>(count, 0), 0);
  return Int32Block(block);
}

// B read through `at(k, j)`; the sums come from `sum_a`/`sum_b`.
template <typename At>
void reference_product(const Matrix<int8_t>& A, int32_t N, int32_t K, const int32_t* bias,
                       int8_t* C, BiasType bias_type,
                       const std::vector<int32_t>& quantized_multiplier,
                       const std::vector<int32_t>& right_shift, int32_t z_in,
                       const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                       int32_t z_out, const std::vector<int32_t>& sum_a,
                       const std::vector<int32_t>& sum_b, At at) {
  const int32_t M = A.rows;
  // Keeps just the low eight bits of the zero point, read as signed: 200 would become -56.
  const int32_t zin = static_cast<int8_t>(z_in);
  Int32Block corrected = zeroed_int32(int64_t{M} * N);
  Int32Block terms = zeroed_int32(int64_t{M} * N);
  // The inner loop sums raw products, and zero points are accounted for once per cell afterwards.
  // This works because Σ(a - p)(b - q) equals Σab - qΣa - pΣb + Kpq, so the row and column sums
  // are enough.
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      int32_t acc = 0;
      for (int32_t k = 0; k < K; ++k)
        acc = lowp::wrap_add(acc, A.data[int64_t{i} * K + k] * at(k, j));
      corrected[int64_t{i} * N + j] = lowp::wrap_add(
          acc, lowp::zero_point_correction(K, zin, lowp::column_entry(z_w, j),
                                           lowp::column_entry(sum_a, i),
                                           lowp::column_entry(sum_b, j)));
    }
  }
  fill_bias_terms(M, N, bias, terms.get(), bias_type, bias_offset);
  requantize_sum(M, N, corrected.get(), terms.get(), C, quantized_multiplier, right_shift,
                 z_out);
}

struct RowMajorChoice {
  lowp::RowMajorKernel kernel;
  const char* name;
};

// On 64-bit Arm the dot-product kernel is taken when the processor reports support for it, tested
// on each call; other platforms use the portable kernel.
RowMajorChoice choose_row_major_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_dotprod()) return {lowp::neondot::row_major_kernel, "neondot"};
  return {lowp::neon::row_major_kernel, "neon"};
#else
  return {lowp::twin::row_major_kernel, "twin"};
#endif
}

}  // namespace

// Precomputed sums are optional here and serve as a consistency check: each one given is compared
// with freshly computed sums, and neither is passed on to the frame. A null pointer skips its
// comparison.
void gemm_lowp(const Matrix<int8_t>& A, const Matrix<int8_t>& B, const Matrix<int32_t>& bias,
               Matrix<int8_t>& C, BiasType bias_type, std::vector<int32_t> quantized_multiplier,
               std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
               std::vector<int32_t> bias_offset, int32_t z_out,
               const std::vector<int32_t>* precalc_sum_rows_a,
               const std::vector<int32_t>* precalc_sum_cols_b) {
  ML_CHECK(!(precalc_sum_rows_a && *precalc_sum_rows_a != A.sum_rows<int32_t>()));
  ML_CHECK(!(precalc_sum_cols_b && *precalc_sum_cols_b != B.sum_columns<int32_t>()));
  gemm_lowp_frame(choose_row_major_kernel().kernel, A, B, bias, C, bias_type,
                  quantized_multiplier, right_shift, z_in, z_w, bias_offset, z_out);
}

// B is described as K × N, but its data is stored transposed, as N rows of K. With K = 4, element
// (1, 2) is at 2 × 4 + 1 = 9. Unlike gemm_lowp, this uses precomputed sums as given, without
// comparing them, so wrong sums would give wrong output.
void gemm_lowp_nt_reference(const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                            const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                            std::vector<int32_t> quantized_multiplier,
                            std::vector<int32_t> right_shift, int32_t z_in,
                            std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                            int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a,
                            const std::vector<int32_t>* precalc_sum_cols_b) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  if (M > 0 && N > 0) std::fill_n(C.data, int64_t{M} * N, int8_t{0});
  // The stored layout is N rows of K: its row sums are B's column sums.
  const Matrix<int8_t> stored{N, K, B.data};
  // A is rewrapped with K taken from B's rows, so the sums cover the same K entries per row as the
  // product loop.
  const std::vector<int32_t> sum_a =
      precalc_sum_rows_a ? *precalc_sum_rows_a : Matrix<int8_t>{M, K, A.data}.sum_rows<int32_t>();
  const std::vector<int32_t> sum_b =
      precalc_sum_cols_b ? *precalc_sum_cols_b : stored.sum_rows<int32_t>();
  reference_product(A, N, K, bias.data, C.data, bias_type, quantized_multiplier, right_shift,
                    z_in, z_w, bias_offset, z_out, sum_a, sum_b,
                    [&](int32_t k, int32_t j) { return B.data[int64_t{j} * K + k]; });
}

// Reads B in its declared row-major order, so with N = 3 element (1, 2) is at 1 × 3 + 2 = 5. Both
// sums are computed here each time.
void gemm_lowp_reference(const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                         const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                         std::vector<int32_t> quantized_multiplier,
                         std::vector<int32_t> right_shift, int32_t z_in,
                         std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                         int32_t z_out) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  if (M > 0 && N > 0) std::fill_n(C.data, int64_t{M} * N, int8_t{0});
  const std::vector<int32_t> sum_a = Matrix<int8_t>{M, K, A.data}.sum_rows<int32_t>();
  const std::vector<int32_t> sum_b = B.sum_columns<int32_t>();
  reference_product(A, N, K, bias.data, C.data, bias_type, quantized_multiplier, right_shift,
                    z_in, z_w, bias_offset, z_out, sum_a, sum_b,
                    [&](int32_t k, int32_t j) { return B.data[int64_t{k} * N + j]; });
}

void fill_bias_terms(int32_t M, int32_t N, const int32_t* bias, int32_t* terms,
                     BiasType bias_type, const std::vector<int32_t>& bias_offset) {
  // The unsigned cast sends negative values above 1 as well. For a type outside 0 and 1, neither
  // bias nor bias_offset is read and terms keeps its contents, so it must be filled beforehand.
  if (static_cast<uint32_t>(bias_type) > 1) return;
  for (int32_t i = 0; i < M; ++i)
    for (int32_t j = 0; j < N; ++j) {
      // A per-row bias needs M entries and the other kind needs N. The offset is looked up by
      // column in both cases and subtracted with wraparound.
      const int32_t value = bias_type == kBiasPerRow ? bias[i] : bias[j];
      terms[int64_t{i} * N + j] = static_cast<int32_t>(
          static_cast<uint32_t>(value) - static_cast<uint32_t>(lowp::column_entry(bias_offset, j)));
    }
}

void requantize_sum(int32_t M, int32_t N, const int32_t* acc, const int32_t* terms, int8_t* C,
                    const std::vector<int32_t>& quantized_multiplier,
                    const std::vector<int32_t>& right_shift, int32_t z_out) {
  // Checked before the loops so that C is not written with unsuitable multiplier or shift lists.
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  const int32_t zout = static_cast<int8_t>(z_out);
  for (int32_t i = 0; i < M; ++i)
    for (int32_t j = 0; j < N; ++j) {
      // Widened before multiplying, since a 50000 × 50000 result has more cells than an int32 can
      // index.
      const int64_t at = int64_t{i} * N + j;
      const int32_t y = lowp::rounding_high_multiply(
          lowp::wrap_add(acc[at], terms[at]), lowp::column_entry(quantized_multiplier, j));
      // The zero point is added in 64 bits, so a quotient near the int32 limit cannot overflow
      // before the clamp. A quotient of 300 with zero point -10 gives 290, stored as 127.
      C[at] = lowp::clamp_to_int8(int64_t{zout} +
                                  lowp::rounding_divide(y, lowp::column_entry(right_shift, j)));
    }
}

}  // namespace ml::cpu
