// Int8 weights of one layer, prepared once for the processor's fastest
// multiply and attached to the layer node: the handler family and the
// choice between its members.
//
// Every handler is built from the K × N weight matrix W (row-major), keeps
// K, N and the N column sums Σ_k W[k][n], and multiplies an M × K int8
// input by W into an int8 M × N output with the frame of gemm_lowp_nt.h
// (accumulator set-up, kernel, requantisation), so all members give the
// same bytes for the same inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "veltrix/ml/backend/cpu/matrix.h"
#include "veltrix/ml/node/node.h"

namespace ml::cpu {

struct NtPreparedWeights;

class WeightsHandler : public Node::NodeExtraInformation {
 public:
  ~WeightsHandler() override = default;

  // C = requantised (A − z_in)·(W − z_w) + bias term. Lists of one entry or
  // N; the multiplier and shift lists are checked (size 1 or N, equal
  // sizes) before anything is written. The packed members also require
  // A's columns to equal K, and the NEON-family ones K ≥ 16.
  virtual void multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                        BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                        std::vector<int32_t> right_shift, int32_t z_in,
                        std::vector<int8_t> z_w, std::vector<int32_t> bias_offset, int32_t z_out,
                        const std::vector<int32_t>* precalc_sum_rows_a) const = 0;

  // The accumulation kernel multiply runs on this processor, by its
  // namespace: "twin", "neon", "neondot", "i8mm", "sme", "sme2", "avx2",
  // "avx512" or "avx512vnni" (the row-major handler names the one for K of
  // 16 or more).
  virtual const char* kernel_name() const = 0;

  int32_t rows() const { return K_; }
  int32_t columns() const { return N_; }
  const std::vector<int32_t>& column_sums() const { return column_sums_; }

 protected:
  WeightsHandler(const Matrix<int8_t>& weights);
  int32_t N_;
  int32_t K_;
  std::vector<int32_t> column_sums_;
};

// The transposed copy (N rows of K), multiplied by gemm_lowp_nt with the
// stored column sums; also takes K below 16. Where the processor's body
// reads a layout of its own (AVX-512BW without VNNI), that copy is made
// here too, once.
class WeightsRowMajorHandler_I8 : public WeightsHandler {
 public:
  explicit WeightsRowMajorHandler_I8(const Matrix<int8_t>& weights);
  ~WeightsRowMajorHandler_I8() override;
  void multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
                std::vector<int32_t> bias_offset, int32_t z_out,
                const std::vector<int32_t>* precalc_sum_rows_a) const override;
  const char* kernel_name() const override;
  const int8_t* data() const { return data_; }

 private:
  int8_t* data_;
  std::unique_ptr<Matrix<int8_t>> matrix_;
  std::unique_ptr<NtPreparedWeights> prepared_;
};

// Blocks of 4 columns × 4 depth values (16 bytes) for the by-element dot
// product; N padded to 4, K to 16, padding zero.
class DOT_WeightMatrix : public WeightsHandler {
 public:
  explicit DOT_WeightMatrix(const Matrix<int8_t>& weights);
  ~DOT_WeightMatrix() override;
  void multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
                std::vector<int32_t> bias_offset, int32_t z_out,
                const std::vector<int32_t>* precalc_sum_rows_a) const override;
  const char* kernel_name() const override;
  int32_t padded_columns() const { return Np_; }
  int32_t padded_depth() const { return Kp_; }
  const int8_t* data() const { return data_; }

 private:
  int32_t Np_;
  int32_t Kp_;
  int32_t block_stride_;
  int8_t* data_;
};

// 2 columns × 8 depth values per 16 bytes, 8 columns × 16 depth values per
// 128-byte group, for SMMLA; N padded to 8, K to 16.
class I8MM_WeightMatrix : public WeightsHandler {
 public:
  explicit I8MM_WeightMatrix(const Matrix<int8_t>& weights);
  ~I8MM_WeightMatrix() override;
  void multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
                std::vector<int32_t> bias_offset, int32_t z_out,
                const std::vector<int32_t>* precalc_sum_rows_a) const override;
  const char* kernel_name() const override;
  int32_t padded_columns() const { return Np_; }
  int32_t padded_depth() const { return Kp_; }
  const int8_t* data() const { return data_; }

 private:
  int32_t Np_;
  int32_t Kp_;
  int32_t block_stride_;
  int8_t* data_;
};

// One row of 4·Np bytes per 4 depth steps (4 depth values per column side
// by side) for SMOPA; N padded to 64, K to 4; 256-byte aligned.
class SME_WeightMatrix : public WeightsHandler {
 public:
  explicit SME_WeightMatrix(const Matrix<int8_t>& weights);
  ~SME_WeightMatrix() override;
  void multiply(const Matrix<int8_t>& A, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
                std::vector<int32_t> bias_offset, int32_t z_out,
                const std::vector<int32_t>* precalc_sum_rows_a) const override;
  const char* kernel_name() const override;
  int32_t padded_columns() const { return Np_; }
  int64_t bytes() const { return int64_t{(K_ + 3) / 4 * 4} * Np_; }
  const int8_t* data() const { return data_; }

 private:
  int32_t Np_;
  int8_t* data_;
};

// The processor features the choice reads; injected in tests.
struct HandlerFeatures {
  bool dotprod = false;
  bool i8mm = false;
  bool sme = false;
  bool sme2 = false;
};

// What this processor reports.
HandlerFeatures processor_handler_features();

// The member a layer with weights `weights` uses: the row-major handler
// for K below 16 or without the dot product; else SME (for SME2 or SME),
// else I8MM, else DOT.
std::shared_ptr<WeightsHandler> make_weights_handler(const Matrix<int8_t>& weights,
                                                     const HandlerFeatures& features);

}  // namespace ml::cpu
