/*
 * Copies a K × N int8 weight matrix once into the layout a multiply kernel reads, and picks which
 * of four layouts a layer gets. make_weights_handler decides from the row count and feature flags;
 * the chosen constructor takes the column sums through the base class, then allocates and fills
 * its own buffer. Each destructor releases that buffer with the call matching its allocation.
 */
#include "veltrix/ml/backend/cpu/weights_handler.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu {

namespace {

// For non-negative values: 20 with multiple 16 gives 35 / 16 * 16 = 32, and 32 stays 32.
int32_t round_up(int32_t value, int32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// The packing loops write real weights only, so the padding must already be zero to add nothing to
// a dot product.
int8_t* zeroed_block(size_t bytes) {
  auto* block = static_cast<int8_t*>(base::detail::alloc(bytes));
  std::memset(block, 0, bytes);
  return block;
}

}  // namespace

WeightsHandler::WeightsHandler(const Matrix<int8_t>& weights)
    : N_(weights.columns), K_(weights.rows), column_sums_(weights.sum_columns<int32_t>()) {}

WeightsRowMajorHandler_I8::WeightsRowMajorHandler_I8(const Matrix<int8_t>& weights)
    : WeightsHandler(weights),
      data_(static_cast<int8_t*>(base::detail::alloc(static_cast<size_t>(K_) * N_))) {
  // For K = 16 and N = 3, W[2][1] moves from index 2 · 3 + 1 = 7 to 1 · 16 + 2 = 18.
  for (int32_t n = 0; n < N_; ++n)
    for (int32_t k = 0; k < K_; ++k)
      data_[int64_t{n} * K_ + k] = weights.data[int64_t{k} * N_ + n];
  // matrix_ points into data_, and preparation starts from it, so the transposed values must be in
  // place first.
  matrix_ = std::make_unique<Matrix<int8_t>>(Matrix<int8_t>{K_, N_, data_});
  prepared_ = std::make_unique<NtPreparedWeights>(prepare_nt_weights(*matrix_));
}

WeightsRowMajorHandler_I8::~WeightsRowMajorHandler_I8() { base::free(data_); }

const char* WeightsRowMajorHandler_I8::kernel_name() const { return nt_kernel_name(); }

void WeightsRowMajorHandler_I8::multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias,
                                         Matrix<int8_t>& C, BiasType bias_type,
                                         std::vector<int32_t> quantized_multiplier,
                                         std::vector<int32_t> right_shift, int32_t z_in,
                                         std::vector<int8_t> z_w,
                                         std::vector<int32_t> bias_offset, int32_t z_out,
                                         const std::vector<int32_t>* precalc_sum_rows_a) const {
  gemm_lowp_nt(A, *matrix_, bias, C, bias_type, std::move(quantized_multiplier),
               std::move(right_shift), z_in, std::move(z_w), std::move(bias_offset), z_out,
               precalc_sum_rows_a, &column_sums_, prepared_.get());
}

// Members initialise in declaration order, so the padded sizes are ready when data_ needs them. N
// = 10, K = 20 gives Np_ = 12, Kp_ = 32, 128 bytes per 4-column block and 384 in all.
DOT_WeightMatrix::DOT_WeightMatrix(const Matrix<int8_t>& weights)
    : WeightsHandler(weights),
      Np_(round_up(N_, 4)),
      Kp_(round_up(K_, 16)),
      block_stride_(4 * Kp_),
      data_(zeroed_block(static_cast<size_t>(Np_) * Kp_)) {
  for (int32_t n = 0; n < N_; ++n)
    for (int32_t k = 0; k < K_; ++k)
      data_[lowp::dot_offset(k, n, Kp_)] = weights.data[int64_t{k} * N_ + n];
}

DOT_WeightMatrix::~DOT_WeightMatrix() { base::free(data_); }

I8MM_WeightMatrix::I8MM_WeightMatrix(const Matrix<int8_t>& weights)
    : WeightsHandler(weights),
      Np_(round_up(N_, 8)),
      Kp_(round_up(K_, 16)),
      block_stride_(8 * Kp_),
      data_(zeroed_block(static_cast<size_t>(Np_) * Kp_)) {
  for (int32_t n = 0; n < N_; ++n)
    for (int32_t k = 0; k < K_; ++k)
      data_[lowp::i8mm_offset(k, n, Kp_)] = weights.data[int64_t{k} * N_ + n];
}

I8MM_WeightMatrix::~I8MM_WeightMatrix() { base::free(data_); }

SME_WeightMatrix::SME_WeightMatrix(const Matrix<int8_t>& weights)
    : WeightsHandler(weights), Np_(round_up(N_, 64)), data_(nullptr) {
  // Needs K_ and Np_ set: K = 18, N = 70 gives 20 · 128 = 2560.
  const size_t bytes = static_cast<size_t>(this->bytes());
  data_ = static_cast<int8_t*>(base::detail::aligned_alloc(bytes, 256));
  std::memset(data_, 0, bytes);
  for (int32_t n = 0; n < N_; ++n)
    for (int32_t k = 0; k < K_; ++k)
      data_[lowp::sme_offset(k, n, Np_)] = weights.data[int64_t{k} * N_ + n];
}

SME_WeightMatrix::~SME_WeightMatrix() { base::aligned_free(data_); }

// Filled by position; all four fields are bool, so a changed order would still compile but select
// wrong handlers.
HandlerFeatures processor_handler_features() {
  return {base::has_armv8_dotprod(), base::has_armv8_i8mm(), base::has_armv8_sme(),
          base::has_armv8_sme2()};
}

std::shared_ptr<WeightsHandler> make_weights_handler(const Matrix<int8_t>& weights,
                                                     const HandlerFeatures& features) {
  // Without dotprod the i8mm and SME flags are not consulted.
  if (weights.rows < 16 || !features.dotprod)
    return std::make_shared<WeightsRowMajorHandler_I8>(weights);
  // Its multiply runs the SME2 kernel where the processor has SME2.
  if (features.sme2 || features.sme) return std::make_shared<SME_WeightMatrix>(weights);
  if (features.i8mm) return std::make_shared<I8MM_WeightMatrix>(weights);
  return std::make_shared<DOT_WeightMatrix>(weights);
}

}  // namespace ml::cpu
