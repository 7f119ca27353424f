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

// The Advanced SIMD micro-kernel: columns in blocks of 16, depth in blocks
// of 192 packed on the stack, rows in fours; each depth block's fused sums
// start at zero and are added to C in order. Portable twin on other
// architectures, bit-identical to it.
void sgemm_neon(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                const float* B, float* C);

// The kernel this processor runs: SME2, else SME, else SVE, else
// sgemm_neon; on x86_64 sgemm_avx512 when the processor has AVX-512F, else
// sgemm_avx2 when it has AVX2 and FMA.
SgemmKernel choose_sgemm_kernel();

// The function name of one of this header's micro-kernels ("sgemm_neon",
// "sve_sgemm_kernel", ...); "unknown" for any other pointer.
const char* sgemm_kernel_name(SgemmKernel kernel);

// C = A·B, then bias[i] along rows (kBiasPerRow), bias[j] down columns
// (kBiasPerColumn) or nothing. One micro-kernel call over the whole matrix.
void sgemm(const Matrix<float>& A, const Matrix<float>& B, const Matrix<float>& bias,
           Matrix<float>& C, BiasType bias_type);

// Adds the bias over the block of C (row stride N).
void add_sgemm_bias(const SgemmRange& range, int32_t N, const float* bias, float* C,
                    BiasType bias_type);

#if defined(__x86_64__)
// AVX2/FMA: B packed per 192-deep block into 16-wide panels, 6 rows × 16
// columns of accumulators; the same values as sgemm_neon's twin, bit for
// bit. Only when has_avx2 and has_x86_fma.
void sgemm_avx2(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                const float* B, float* C);
// AVX-512F: B packed per 192-deep block into 32-wide panels, 12 rows × 32
// columns of accumulators; blocks of fewer than 6 rows go to sgemm_avx2.
// The same values as sgemm_neon's twin, bit for bit. Only when has_avx512f.
void sgemm_avx512(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C);
#endif

#if defined(__aarch64__)
// SVE: 4 rows × 4 vectors of accumulators per 192-deep chunk of a packed B
// panel; adds to C. Only when has_armv8_sve.
void sve_sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                      const float* B, float* C);
// SME: FMOPA into the four ZA tiles over an A panel transposed through
// ZA; overwrites the range with the product (what C held is ignored). Only
// when has_armv8_sme.
void sme_sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                      const float* B, float* C);
// SME2: the same blocking and values with multi-vector loads, stores and
// ZA moves. Only when has_armv8_sme2.
void sme2_sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                       const float* B, float* C);
#endif

}  // namespace ml::cpu
