// multiply of I8MM_WeightMatrix: the common frame around its packed kernel.
#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/packed_frame.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

struct I8mmChoice {
  decltype(&lowp::portable::i8mm_packed_kernel) kernel;
  const char* name;
};

I8mmChoice choose_i8mm_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_i8mm()) return {lowp::neoni8mm::i8mm_packed_kernel, "neoni8mm"};
#endif
  return {lowp::portable::i8mm_packed_kernel, "portable"};
}

}  // namespace

const char* I8MM_WeightMatrix::kernel_name() const { return choose_i8mm_kernel().name; }

void I8MM_WeightMatrix::multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                                 Matrix<int8_t>& C, BiasType bias_type,
                                 std::vector<int32_t> quantized_multiplier,
                                 std::vector<int32_t> right_shift, int32_t z_in,
                                 std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                                 int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a) const {
  check_multiplier_lists(quantized_multiplier, right_shift, N_);
  // The kernel reads K bytes of every input row and the row sums M entries.
  ML_CHECK(A.columns == K_);
  ML_CHECK(!precalc_sum_rows_a || precalc_sum_rows_a->size() == static_cast<size_t>(A.rows));
  // The 16-byte tail loads need a whole vector of depth.
  ML_CHECK(K_ >= 16);
  const auto kernel = choose_i8mm_kernel().kernel;
  detail::run_packed_frame(N_, K_, column_sums_, A, bias, C, bias_type, quantized_multiplier,
                           right_shift, z_in, z_w, bias_offset, z_out, precalc_sum_rows_a, false,
                           [&](int32_t* acc, int32_t stride) {
                             kernel(A.rows, N_, K_, A.data, data_, Kp_, acc, stride);
                           });
}

}  // namespace ml::cpu
