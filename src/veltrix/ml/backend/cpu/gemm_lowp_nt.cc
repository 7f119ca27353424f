/*
 * Multiplies int8 activations by weights stored one column after another, choosing one of three
 * routes per call. Shallow products go to the scalar reference, prepared weights go to the body
 * that reads the widened layout, and the rest go through the common frame with a kernel picked for
 * the processor. One chooser serves the kernel name, the weight preparation and the run itself, so
 * the three agree. Preparation is optional and is done before the call; an empty result simply
 * leads back to the common frame.
 */
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"

#include <vector>

#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/gemm_lowp.h"
#include "veltrix/ml/backend/cpu/packed_frame.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

// B of the transposed product, whose data holds its N columns one after
// the other: its column sums are the sums of those stored runs.
struct StoredByColumn {
  // Held by reference, so the matrix must outlive this wrapper.
  const Matrix<int8_t>& view;
  template <typename S>
  std::vector<S> sum_columns() const {
    // Swapping the dimensions turns each stored column into a row. For K = 16 and N = 3 the view
    // has 3 rows of 16 values, and its row sums are the 3 column sums.
    return Matrix<int8_t>{view.columns, view.rows, view.data}.sum_rows<S>();
  }
};

struct NtChoice {
  lowp::NtKernel kernel;
  const char* name;
};

// Tests run from the most specialised kernel to the most general, and the first match wins. The
// i8mm kernel is considered only when the dot product is present too, because it handles its
// leftover rows and columns with that instruction.
NtChoice choose_nt_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_dotprod())
    return base::has_armv8_i8mm() ? NtChoice{lowp::i8mm::nt_kernel, "i8mm"}
                                  : NtChoice{lowp::neondot::nt_kernel, "neondot"};
  return {lowp::neon::nt_kernel, "neon"};
#elif defined(__x86_64__)
  if (base::has_avx512vnni() && base::has_avx512bw())
    return {lowp::avx512vnni::nt_kernel, "avx512vnni"};
  if (base::has_avx512bw()) return {lowp::avx512::nt_kernel, "avx512"};
  return {lowp::avx2::nt_kernel, "avx2"};
#else
  return {lowp::twin::nt_kernel, "twin"};
#endif
}

}  // namespace

const char* nt_kernel_name() { return choose_nt_kernel().name; }

NtPreparedWeights prepare_nt_weights(const Matrix<int8_t>& B) {
  NtPreparedWeights prepared;
#if defined(__x86_64__)
  // Depths below 16 never reach a vector kernel, so widening them would be wasted; the result then
  // stays empty, as it does for kernels that read B as stored.
  if (B.rows >= 16 && choose_nt_kernel().kernel == lowp::avx512::nt_kernel) {
    prepared.widened.resize(static_cast<size_t>(lowp::avx512::packed_weight_values(B.columns, B.rows)));
    lowp::avx512::pack_weights(B.columns, B.rows, B.data, prepared.widened.data());
  }
#else
  (void)B;
#endif
  return prepared;
}

void gemm_lowp_nt(const Matrix<int8_t>& A, const Matrix<int8_t>& weights, const Matrix<int32_t>& bias,
                  Matrix<int8_t>& C, BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                  std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
                  std::vector<int32_t> bias_offset, int32_t z_out,
                  const std::vector<int32_t>* precalc_sum_rows_a,
                  const std::vector<int32_t>* precalc_sum_cols_b,
                  const NtPreparedWeights* prepared) {
  // The vector comparison covers length as well as values, so a list of the wrong size is rejected
  // too. Each check recomputes the sums with a full pass over the matrix.
  ML_CHECK(!(precalc_sum_rows_a && *precalc_sum_rows_a != A.sum_rows<int32_t>()));
  {
    const StoredByColumn B{weights};
    ML_CHECK(!(precalc_sum_cols_b && *precalc_sum_cols_b != B.sum_columns<int32_t>()));
  }
  const Matrix<int8_t>& B = weights;
  // The vector kernels read each row's last 16 bytes whole.
  if (B.rows < 16) {
    gemm_lowp_nt_reference(A, B, bias, C, bias_type, quantized_multiplier, right_shift, z_in, z_w,
                           bias_offset, z_out, precalc_sum_rows_a, precalc_sum_cols_b);
    return;
  }
#if defined(__x86_64__)
  // Nothing here ties the widened values to B or to the processor: they must come from
  // prepare_nt_weights for this same B, on the machine that runs the product.
  if (prepared && !prepared->widened.empty()) {
    const int32_t M = A.rows, N = B.columns, K = B.rows;
    check_multiplier_lists(quantized_multiplier, right_shift, N);
    // The column sums come from the stored bytes, not the widened copy, so B.data must remain
    // valid even when prepared weights are used.
    const std::vector<int32_t> sum_b = precalc_sum_cols_b
                                           ? *precalc_sum_cols_b
                                           : Matrix<int8_t>{N, K, B.data}.sum_rows<int32_t>();
    const int16_t* widened = prepared->widened.data();
    detail::run_packed_frame(N, K, sum_b, A, bias, C, bias_type, quantized_multiplier,
                             right_shift, z_in, z_w, bias_offset, z_out, precalc_sum_rows_a,
                             false, [&](int32_t* acc, int32_t stride) {
                               lowp::avx512::packed_kernel(M, N, K, A.data, widened, acc,
                                                           stride);
                             });
    return;
  }
#endif
  gemm_lowp_nt_frame(choose_nt_kernel().kernel, A, B, bias, C, bias_type, quantized_multiplier,
                     right_shift, z_in, z_w, bias_offset, z_out, precalc_sum_rows_a,
                     precalc_sum_cols_b);
}

}  // namespace ml::cpu
