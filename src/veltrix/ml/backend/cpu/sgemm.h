// The single-precision matrix product of the float layers: the serial
// driver and the micro-kernels it and the tiled product choose from.
//
// A is M × K, B K × N, C M × N, all dense row-major floats; M = A.rows,
// K = B.rows, N = B.columns (A's columns are not consulted).
#pragma once

#include <cstdint>

#include "veltrix/ml/backend/cpu/matrix.h"

namespace ml::cpu {

// The block of C a micro-kernel computes: rows [row_begin, row_end),
// columns [column_begin, column_end).
struct SgemmRange {
  uint64_t row_begin;
  uint64_t row_end;
  uint64_t column_begin;
  uint64_t column_end;
};

// A micro-kernel: leaves C over the range equal to what it held plus A·B
// (the callers zero the range first, so every kernel leaves the product).
// M is carried for the interface only. Nothing outside the range changes.
using SgemmKernel = void (*)(const SgemmRange& range, int32_t M, int32_t N, int32_t K,
                             const float* A, const float* B, float* C);

// The micro-kernels, one namespace per instruction set.
// The portable twin of the Advanced SIMD body and its oracle: columns in
// blocks of 16, depth in blocks of 192 packed on the stack, rows in fours;
// each depth block's fused sums start at zero and are added to C in order.
// Any processor.
namespace twin {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD: the twin's blocking and values, bit for bit. Any processor.
namespace neon {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace neon
// SVE: 4 rows × 4 vectors of accumulators per 192-deep chunk of a packed B
// panel; adds to C. Only when has_armv8_sve.
namespace sve {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace sve
// SME: FMOPA into the four ZA tiles over an A panel transposed through
// ZA; overwrites the range with the product (what C held is ignored). Only
// when has_armv8_sme.
namespace sme {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace sme
// SME2: the same blocking and values with multi-vector loads, stores and
// ZA moves. Only when has_armv8_sme2.
namespace sme2 {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace sme2
#endif

#if defined(__x86_64__)
// AVX2/FMA: B packed per 192-deep block into 16-wide panels, 6 rows × 16
// columns of accumulators; the twin's values, bit for bit. The build's own
// level.
namespace avx2 {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace avx2
// AVX-512F: B packed per 192-deep block into 32-wide panels, 12 rows × 32
// columns of accumulators; blocks of fewer than 6 rows go to the AVX2 body.
// The twin's values, bit for bit. Only when has_avx512f.
namespace avx512 {
void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
}  // namespace avx512
#endif

// The kernel this processor runs and its namespace's name: SME2, else SME,
// else SVE, else Advanced SIMD; on x86_64 AVX-512 when the processor has
// AVX-512F, else AVX2; the twin elsewhere.
struct SgemmChoice {
  SgemmKernel kernel;
  const char* name;
};
SgemmChoice choose_sgemm_kernel();

// C = A·B, then bias[i] along rows (kBiasPerRow), bias[j] down columns
// (kBiasPerColumn) or nothing. One micro-kernel call over the whole matrix.
void sgemm(const Matrix<float>& A, const Matrix<float>& B, const Matrix<float>& bias,
           Matrix<float>& C, BiasType bias_type);

// Adds the bias over the block of C (row stride N).
void add_sgemm_bias(const SgemmRange& range, int32_t N, const float* bias, float* C,
                    BiasType bias_type);

}  // namespace ml::cpu
