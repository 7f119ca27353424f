// multiply of SME_WeightMatrix: the common frame around its packed kernel.
#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/packed_frame.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

struct SmeChoice {
  decltype(&lowp::portable::sme_packed_kernel) kernel;
  const char* name;
};

// The portable body serves builds and processors without SME (the class
// is only chosen where the processor has it).
SmeChoice choose_sme_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_sme2()) return {lowp::sme2::sme_packed_kernel, "sme2"};
  if (base::has_armv8_sme()) return {lowp::sme::sme_packed_kernel, "sme"};
#endif
  return {lowp::portable::sme_packed_kernel, "portable"};
}

}  // namespace

const char* SME_WeightMatrix::kernel_name() const { return choose_sme_kernel().name; }

void SME_WeightMatrix::multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                                Matrix<int8_t>& C, BiasType bias_type,
                                std::vector<int32_t> quantized_multiplier,
                                std::vector<int32_t> right_shift, int32_t z_in,
                                std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                                int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a) const {
  check_multiplier_lists(quantized_multiplier, right_shift, N_);
  // The kernel reads K bytes of every input row and the row sums M entries.
  ML_CHECK(A.columns == K_);
  ML_CHECK(!precalc_sum_rows_a || precalc_sum_rows_a->size() == static_cast<size_t>(A.rows));

  const auto kernel = choose_sme_kernel().kernel;
  detail::run_packed_frame(N_, K_, column_sums_, A, bias, C, bias_type, quantized_multiplier,
                           right_shift, z_in, z_w, bias_offset, z_out, precalc_sum_rows_a, true,
                           [&](int32_t* acc, int32_t stride) {
                             kernel(A.rows, N_, K_, A.data, data_, Np_, acc, stride);
                           });
}

}  // namespace ml::cpu
