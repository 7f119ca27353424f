// The quantised matrix products over a weight matrix stored row by row,
// the scalar transposed product the shallow NT products fall back to, and
// the requantisation steps of those reference forms.
//
// Every product computes, for int8 A (M × K) and B (K × N),
//   C[i][j] = clamp(z_out + requantise(Σ_k (A[i][k] − z_in)(B[k][j] − z_w[j])
//                                      + bias term), −128, 127)
// with exact 32-bit accumulation. M = A.rows, K = B.rows, N = B.columns;
// A's columns and C's counts are the caller's to keep consistent. Lists of
// one entry serve every column; lists of N are indexed by column. z_in and
// z_out are used through their low 8 bits, as signed values.
#pragma once

#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/matrix.h"

namespace ml::cpu {

// The row-major product, through gemm_lowp_frame with the dot-product
// kernel when the processor has it. Present precomputed sums must equal A's row
// sums and B's column sums (checks at gemm_lowp), else nothing is written;
// they are not used otherwise.
void gemm_lowp(const Matrix<int8_t>& A, const Matrix<int8_t>& B, const Matrix<int32_t>& bias,
               Matrix<int8_t>& C, BiasType bias_type, std::vector<int32_t> quantized_multiplier,
               std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
               std::vector<int32_t> bias_offset, int32_t z_out,
               const std::vector<int32_t>* precalc_sum_rows_a,
               const std::vector<int32_t>* precalc_sum_cols_b);

// The row-major driver with a fixed kernel. Requantises each element as
// rdiv(rh(X, m) + rh(T, m), s): the bias term is scaled on its own. The
// list sizes are checked (gemm_lowp_frame.cc) before C is written.
void gemm_lowp_frame(lowp::RowMajorKernel kernel, const Matrix<int8_t>& A,
                     const Matrix<int8_t>& B, const Matrix<int32_t>& bias, Matrix<int8_t>& C,
                     BiasType bias_type, const std::vector<int32_t>& quantized_multiplier,
                     const std::vector<int32_t>& right_shift, int32_t z_in,
                     const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                     int32_t z_out);

// Scalar transposed product: B keeps rows K and columns N but its data
// holds N rows of K. Uses the precomputed sums when given. Requantises as
// rdiv(rh(X + T, m), s). C is zeroed first, then the lists are checked.
void gemm_lowp_nt_reference(const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                            const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                            std::vector<int32_t> quantized_multiplier,
                            std::vector<int32_t> right_shift, int32_t z_in,
                            std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                            int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a,
                            const std::vector<int32_t>* precalc_sum_cols_b);

// The same arithmetic over a row-major B, always computing its own sums.
void gemm_lowp_reference(const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                         const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                         std::vector<int32_t> quantized_multiplier,
                         std::vector<int32_t> right_shift, int32_t z_in,
                         std::vector<int8_t> z_w, std::vector<int32_t> bias_offset,
                         int32_t z_out);

// T[i][j] into `terms` (M × N): bias[j] − o[j] per column, bias[i] − o[j]
// per row; any other bias type writes nothing.
void fill_bias_terms(int32_t M, int32_t N, const int32_t* bias, int32_t* terms,
                     BiasType bias_type, const std::vector<int32_t>& bias_offset);

// C[i][j] = clamp(z_out + rdiv(rh(acc + T, m[j]), s[j])), after checking
// the list sizes.
void requantize_sum(int32_t M, int32_t N, const int32_t* acc, const int32_t* terms, int8_t* C,
                    const std::vector<int32_t>& quantized_multiplier,
                    const std::vector<int32_t>& right_shift, int32_t z_out);

}  // namespace ml::cpu
