// multiply of the prepacked weight classes: one chooser of the packed
// kernel per layout and the common frame around it.
#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/packed_frame.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

// Selects the kernel family and also the checks in multiply_packed: kDot and kI8mm demand a
// minimum depth, kSme an aligned accumulator.
enum class PackedLayout { kDot, kI8mm, kSme };

// Kernel and label are returned together from one branch, so the name that kernel_name() reports
// belongs to the kernel multiply would run.
struct PackedChoice {
  lowp::PackedKernel kernel;
  const char* name;
};

// The twins serve builds and processors without the layout's extension
// (a class is only chosen where the processor has it).
PackedChoice choose_packed_kernel(PackedLayout layout) {
  switch (layout) {
    case PackedLayout::kDot:
#if defined(__aarch64__)
      // On builds for other architectures this test is compiled out and control falls straight to
      // the twin below.
      if (base::has_armv8_dotprod()) return {lowp::neondot::dot_packed_kernel, "neondot"};
#endif
      return {lowp::twin::dot_packed_kernel, "twin"};
    case PackedLayout::kI8mm:
#if defined(__aarch64__)
      if (base::has_armv8_i8mm()) return {lowp::i8mm::i8mm_packed_kernel, "i8mm"};
#endif
      return {lowp::twin::i8mm_packed_kernel, "twin"};
    case PackedLayout::kSme:
      // SME has two candidate kernels, so it leaves the switch and is settled by the tests that
      // follow.
      break;
  }
#if defined(__aarch64__)
  // SME2 is an extension of SME, so a processor with it normally passes both tests; asking for SME
  // first would hide the sme2 kernel.
  if (base::has_armv8_sme2()) return {lowp::sme2::sme_packed_kernel, "sme2"};
  if (base::has_armv8_sme()) return {lowp::sme::sme_packed_kernel, "sme"};
#endif
  return {lowp::twin::sme_packed_kernel, "twin"};
}

// The list and shape checks, then the frame around the layout's kernel over
// `packed` (padded depth, or padded columns for the SME layout). The SME
// accumulator is 256-byte aligned; the other layouts' 16-byte tail loads
// need a whole vector of depth.
void multiply_packed(PackedLayout layout, int32_t N, int32_t K,
                     const std::vector<int32_t>& column_sums, const int8_t* packed,
                     int32_t padded, const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                     Matrix<int8_t>& C, BiasType bias_type,
                     const std::vector<int32_t>& quantized_multiplier,
                     const std::vector<int32_t>& right_shift, int32_t z_in,
                     const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                     int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a) {
  // The default file and line arguments are filled in at this call, so a bad list is reported
  // here, whichever class's multiply was called.
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  // The kernel reads K bytes of every input row and the row sums M entries.
  ML_CHECK(A.columns == K);
  // The frame hands the sums on as a bare pointer without a length, so their count must be settled
  // here. A null list is fine: the frame then sums A's rows itself.
  ML_CHECK(!precalc_sum_rows_a || precalc_sum_rows_a->size() == static_cast<size_t>(A.rows));
  const bool sme = layout == PackedLayout::kSme;
  if (!sme) {
    // With K = 20 the dot kernel takes 16 bytes from offset 0, then loads its tail from offset K -
    // 16 = 4 and keeps the last 4 bytes. With K = 10 that load would begin 6 bytes before the row.
    ML_CHECK(K >= 16);
  }
  // Chosen again on every call; nothing is cached in the matrix object.
  const auto kernel = choose_packed_kernel(layout).kernel;
  detail::run_packed_frame(N, K, column_sums, A, bias, C, bias_type, quantized_multiplier,
                           right_shift, z_in, z_w, bias_offset, z_out, precalc_sum_rows_a, sme,
                           [&](int32_t* acc, int32_t stride) {
                             // Runs inside run_packed_frame, between set-up and requantisation, so
                             // the captured references are still alive. The stride must be the
                             // frame's and not N: for N = 5 the dot kernel writes two blocks of 4
                             // columns, and the 3 extra ones need the room up to stride 8.
                             kernel(A.rows, N, K, A.data, packed, padded, acc, stride);
                           });
}

}  // namespace

const char* DOT_WeightMatrix::kernel_name() const {
  return choose_packed_kernel(PackedLayout::kDot).name;
}

const char* I8MM_WeightMatrix::kernel_name() const {
  return choose_packed_kernel(PackedLayout::kI8mm).name;
}

const char* SME_WeightMatrix::kernel_name() const {
  return choose_packed_kernel(PackedLayout::kSme).name;
}

// The lists arrive by value and are passed on by reference; they live until this call returns,
// which covers the whole product.
void DOT_WeightMatrix::multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                                Matrix<int8_t>& C, BiasType bias_type,
                                std::vector<int32_t> quantized_multiplier,
                                std::vector<int32_t> right_shift, int32_t z_in,
                                std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                                int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a) const {
  // Kp_ is the padded depth: the dot kernel finds block b at b * 4 * Kp_ bytes into data_, so it
  // must be the value the weights were packed with.
  multiply_packed(PackedLayout::kDot, N_, K_, column_sums_, data_, Kp_, A, bias, C, bias_type,
                  quantized_multiplier, right_shift, z_in, z_w, bias_offset, z_out,
                  precalc_sum_rows_a);
}

void I8MM_WeightMatrix::multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                                 Matrix<int8_t>& C, BiasType bias_type,
                                 std::vector<int32_t> quantized_multiplier,
                                 std::vector<int32_t> right_shift, int32_t z_in,
                                 std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                                 int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a) const {
  multiply_packed(PackedLayout::kI8mm, N_, K_, column_sums_, data_, Kp_, A, bias, C, bias_type,
                  quantized_multiplier, right_shift, z_in, z_w, bias_offset, z_out,
                  precalc_sum_rows_a);
}

void SME_WeightMatrix::multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                                Matrix<int8_t>& C, BiasType bias_type,
                                std::vector<int32_t> quantized_multiplier,
                                std::vector<int32_t> right_shift, int32_t z_in,
                                std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                                int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a) const {
  // This layout pads columns instead of depth, hence Np_ where the other two classes pass Kp_.
  multiply_packed(PackedLayout::kSme, N_, K_, column_sums_, data_, Np_, A, bias, C, bias_type,
                  quantized_multiplier, right_shift, z_in, z_w, bias_offset, z_out,
                  precalc_sum_rows_a);
}

}  // namespace ml::cpu
