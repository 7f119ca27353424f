// The accumulation kernels of the int8 GEMMs. Each adds exact 32-bit
// (wrapping) sums of int8 products into an int32 accumulator and writes
// nothing else; the requantisation bodies of the frame follow. Every kernel
// has a twin (portable) body; aarch64 builds add Advanced SIMD, dot-product,
// I8MM and SME bodies, x86_64 builds AVX2, AVX-512BW and AVX-512 VNNI ones,
// which give the same sums bit for bit (integer sums do not depend on their
// order), so the twins are also their oracles.
#pragma once

#include <cstdint>

namespace ml::cpu::lowp {

// Transposed product: acc[i·stride + j] += Σ_k A[i·K + k] · Bt[j·K + k]
// for i < M, j < N (Bt holds the K × N weights as N rows of K).
using NtKernel = void (*)(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt,
                          int32_t* acc, int32_t stride);

// Row-major product of the row-major driver: acc[i·N + j] += Σ_k A[i·K + k]
// · B[k·N + j], sum_a[i] += Σ_k A[i][k], sum_b[j] += Σ_k B[k][j]. Nothing is
// done unless M, N and K are all at least 1.
using RowMajorKernel = void (*)(int32_t M, int32_t N, int32_t K, const int8_t* A,
                                const int8_t* B, int32_t* acc, int32_t* sum_a, int32_t* sum_b);

// Packed product: acc[i·stride + j] += Σ_k A[i·K + k] · W[k][j] for j < N,
// W read from one of the packed layouts below (its padded depth Kp, or its
// padded columns Np for the SME layout).
using PackedKernel = void (*)(int32_t M, int32_t N, int32_t K, const int8_t* A,
                              const int8_t* packed, int32_t padded, int32_t* acc, int32_t stride);

// out[j] = clamp(rounding_shift_up(SQRDMULH(acc[j], m), s) + z_out) for
// j < count: the frame's whole-group step with one multiplier and shift
// (z_out already narrowed to int8).
using RequantizePerTensor = void (*)(const int32_t* acc, int8_t* out, int32_t count, int32_t m,
                                     int32_t s, int32_t z_out);
// The same step with column j's own m[j] and s[j], for j < columns of each
// of `rows` rows (acc row i at i·stride, out row i at i·out_stride). Reads
// no acc, m or s entry at or past `columns`.
using RequantizePerColumn = void (*)(int32_t rows, int32_t columns, const int32_t* acc,
                                     int32_t stride, int8_t* out, int32_t out_stride,
                                     const int32_t* m, const int32_t* s, int32_t z_out);

// Byte offsets of W[k][n] in the three packed weight layouts.
inline int64_t dot_offset(int32_t k, int32_t n, int32_t Kp) {
  return int64_t{n / 4} * 4 * Kp + (k / 4) * 16 + (n % 4) * 4 + (k % 4);
}
inline int64_t i8mm_offset(int32_t k, int32_t n, int32_t Kp) {
  return int64_t{n / 8} * 8 * Kp + (k / 16) * 128 + ((n % 8) / 2) * 32 + ((k % 16) / 8) * 16 +
         (n % 2) * 8 + (k % 8);
}
inline int64_t sme_offset(int32_t k, int32_t n, int32_t Np) {
  return int64_t{k / 4} * 4 * Np + int64_t{n} * 4 + (k % 4);
}

// The portable bodies and oracles: any processor.
namespace twin {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b);
// The packed kernels, one per layout.
void dot_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Kp, int32_t* acc, int32_t stride);
void i8mm_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                        int32_t Kp, int32_t* acc, int32_t stride);
void sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Np, int32_t* acc, int32_t stride);
void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out);
void requantize_per_column(int32_t rows, int32_t columns, const int32_t* acc, int32_t stride,
                           int8_t* out, int32_t out_stride, const int32_t* m, const int32_t* s,
                           int32_t z_out);
}  // namespace twin

#if defined(__x86_64__)
// AVX2: bytes widened to 16 bits, vpmaddwd. The build's own level.
namespace avx2 {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out);
void requantize_per_column(int32_t rows, int32_t columns, const int32_t* acc, int32_t stride,
                           int8_t* out, int32_t out_stride, const int32_t* m, const int32_t* s,
                           int32_t z_out);
}  // namespace avx2
// AVX-512: requantisation only when has_avx512f; the products (vpmaddwd
// on 512-bit vectors over weights widened to 16 bits) only when
// has_avx512bw.
namespace avx512 {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
// The weights widened once for packed_kernel: blocks of 32 columns, each a
// run of (K + 1) / 2 steps of 64 values (2 depth values of each column
// side by side), zero past N and K. packed_weight_values counts them.
int64_t packed_weight_values(int32_t N, int32_t K);
void pack_weights(int32_t N, int32_t K, const int8_t* Bt, int16_t* packed);
// nt_kernel over weights already packed by pack_weights.
void packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int16_t* packed,
                   int32_t* acc, int32_t stride);
// requantize_per_column, 16 columns a vector.
void requantize_per_column(int32_t rows, int32_t columns, const int32_t* acc, int32_t stride,
                           int8_t* out, int32_t out_stride, const int32_t* m, const int32_t* s,
                           int32_t z_out);
}  // namespace avx512
// VPDPBUSD over sign-flipped A: only when has_avx512vnni and has_avx512bw.
namespace avx512vnni {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
}  // namespace avx512vnni
#endif

#if defined(__aarch64__)
// Advanced SIMD: widening multiply, pairwise add-long. Any processor.
namespace neon {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b);
// SQRDMULH, rounding shift, wrapping zero point add, saturating narrowing.
void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out);
}  // namespace neon
// SDOT: only when has_armv8_dotprod.
namespace neondot {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b);
void dot_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Kp, int32_t* acc, int32_t stride);
}  // namespace neondot
// SMMLA: only when has_armv8_i8mm (and dot product).
namespace i8mm {
void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride);
void i8mm_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                        int32_t Kp, int32_t* acc, int32_t stride);
}  // namespace i8mm
// SMOPA in streaming mode through ZA (rows of A packed per row block,
// four 32-bit tiles per pass): only when has_armv8_sme.
namespace sme {
void sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Np, int32_t* acc, int32_t stride);
}  // namespace sme
// The same blocking with multi-vector loads, stores and ZA moves: only when
// has_armv8_sme2.
namespace sme2 {
void sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Np, int32_t* acc, int32_t stride);
}  // namespace sme2
#endif

}  // namespace ml::cpu::lowp
