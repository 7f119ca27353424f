// The transposed int8 GEMM (activations row-major, weights read column by
// column) and the frame its every form shares: accumulator set-up with the
// zero-point correction and bias term, a kernel, then requantisation.
//
// Parameters as for gemm_lowp (gemm_lowp.h); B keeps rows K and columns N
// and its data holds N rows of K.
#pragma once

#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/matrix.h"

namespace ml::cpu {

// The namespace of the accumulation kernel gemm_lowp_nt runs for B of 16
// rows or more on this processor ("neon", "neondot", "avx2", ...).
const char* nt_kernel_name();

// B prepared once for the body this processor runs where that body reads
// its own layout (AVX-512BW without VNNI: widened to 16 bits,
// lowp::avx512::pack_weights); empty where the bodies read B as stored.
struct NtPreparedWeights {
  std::vector<int16_t> widened;
};
NtPreparedWeights prepare_nt_weights(const Matrix<int8_t>& B);

// Checks the present precomputed sums (gemm_lowp_nt), hands K below 16 to
// gemm_lowp_nt_reference, else runs gemm_lowp_nt_frame with the kernel
// nt_kernel_name names. With prepared
// weights of B (prepare_nt_weights, not empty) the body reads those; the
// bytes are the same.
void gemm_lowp_nt(const Matrix<int8_t>& A, const Matrix<int8_t>& B, const Matrix<int32_t>& bias,
                  Matrix<int8_t>& C, BiasType bias_type, std::vector<int32_t> quantized_multiplier,
                  std::vector<int32_t> right_shift, int32_t z_in, std::vector<int8_t> z_w,
                  std::vector<int32_t> bias_offset, int32_t z_out,
                  const std::vector<int32_t>* precalc_sum_rows_a,
                  const std::vector<int32_t>* precalc_sum_cols_b,
                  const NtPreparedWeights* prepared = nullptr);

// The driver with a fixed kernel: list-size checks (gemm_lowp_nt_frame.cc),
// sums (precomputed ones used as given), accumulator of row stride N
// rounded up to 8, init_accumulators, kernel, requantize_output.
void gemm_lowp_nt_frame(lowp::NtKernel kernel, const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                        const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                        const std::vector<int32_t>& quantized_multiplier,
                        const std::vector<int32_t>& right_shift, int32_t z_in,
                        const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                        int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a,
                        const std::vector<int32_t>* precalc_sum_cols_b);

// accumulator[i][j] = z_w[j]·(K·z_in − ΣA[i]) − z_in·ΣW[j] (+ bias[i] or
// bias[j], − o[j], for the two bias types), 32-bit wrapping.
void init_accumulators(int32_t M, int32_t N, int32_t K, const int32_t* bias, int32_t* acc,
                       BiasType bias_type, const std::vector<int32_t>& bias_offset,
                       int32_t z_in, const std::vector<int8_t>& z_w, const int32_t* sum_a,
                       const int32_t* sum_w, int32_t stride);

// C[i·N + j] from accumulator[i][j]: whole groups of 4 columns with
// SQRDMULH and a rounding shift whose ties go up; the last 1 to 3 columns
// with rh and rdiv (ties away from zero); then + z_out, clamped. The whole
// groups run the requantisation bodies of lowp_kernels.h this processor
// allows.
void requantize_output(int32_t M, int32_t N, const int32_t* acc, int8_t* C,
                       const std::vector<int32_t>& quantized_multiplier,
                       const std::vector<int32_t>& right_shift, int32_t z_out, int32_t stride);

// N rounded up to a multiple of 8: the accumulator's row stride.
inline int32_t accumulator_stride(int32_t N) { return (N + 7) / 8 * 8; }

}  // namespace ml::cpu
