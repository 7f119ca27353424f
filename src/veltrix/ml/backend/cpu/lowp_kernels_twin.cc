/*
 * Plain scalar loops for the int8 matrix products and for requantising their sums to int8. The
 * product kernels add into the caller's accumulator, so it must hold its starting values
 * beforehand. The three packed kernels share one loop and differ just in the offset function that
 * locates a weight. The requantise functions then turn accumulator entries into clamped output
 * bytes.
 */
#include <cstdint>

#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::twin {

namespace {

// Offset maps (depth k, column j) to a byte position in the packed weights, so the padding a
// layout adds is never read as long as k < K and j < N.
template <typename Offset>
void packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                   int32_t* acc, int32_t stride, Offset offset) {
  for (int32_t i = 0; i < M; ++i) {
    const int8_t* a = A + int64_t{i} * K;
    for (int32_t j = 0; j < N; ++j) {
      int32_t sum = 0;
      for (int32_t k = 0; k < K; ++k) sum = wrap_add(sum, a[k] * packed[offset(k, j)]);
      acc[int64_t{i} * stride + j] = wrap_add(acc[int64_t{i} * stride + j], sum);
    }
  }
}

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  for (int32_t i = 0; i < M; ++i) {
    const int8_t* a = A + int64_t{i} * K;
    for (int32_t j = 0; j < N; ++j) {
      const int8_t* b = Bt + int64_t{j} * K;
      // Unsigned lanes wrap as the vector lanes do, and vectorise.
      uint32_t sum = 0;
      // Each product is formed in int and is at most 16384 in magnitude (-128 · -128), so only the
      // running sum can wrap.
      for (int32_t k = 0; k < K; ++k) sum += static_cast<uint32_t>(a[k] * b[k]);
      acc[int64_t{i} * stride + j] = wrap_add(acc[int64_t{i} * stride + j], static_cast<int32_t>(sum));
    }
  }
}

void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b) {
  if (M < 1 || N < 1 || K < 1) return;
  // Column sums depend on B alone, so they are taken once, outside the loop over i; inside it they
  // would be counted M times.
  for (int32_t k = 0; k < K; ++k)
    for (int32_t j = 0; j < N; ++j) sum_b[j] = wrap_add(sum_b[j], B[int64_t{k} * N + j]);
  for (int32_t i = 0; i < M; ++i) {
    const int8_t* a = A + int64_t{i} * K;
    int32_t* row = acc + int64_t{i} * N;
    // With k outside j, the inner loop walks one row of B and one row of acc in memory order.
    for (int32_t k = 0; k < K; ++k) {
      sum_a[i] = wrap_add(sum_a[i], a[k]);
      const int8_t* b = B + int64_t{k} * N;
      for (int32_t j = 0; j < N; ++j) row[j] = wrap_add(row[j], a[k] * b[j]);
    }
  }
}

// Four columns by four depths per 16-byte group: with Kp = 8, k = 5, n = 6 the offset is 32 + 16 +
// 8 + 1 = 57.
void dot_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Kp, int32_t* acc, int32_t stride) {
  packed_kernel(M, N, K, A, packed, acc, stride,
                [Kp](int32_t k, int32_t n) { return dot_offset(k, n, Kp); });
}

// Column pairs hold eight depths each: with Kp = 16, k = 9, n = 3 the offset is 32 + 16 + 8 + 1 =
// 57.
void i8mm_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                        int32_t Kp, int32_t* acc, int32_t stride) {
  packed_kernel(M, N, K, A, packed, acc, stride,
                [Kp](int32_t k, int32_t n) { return i8mm_offset(k, n, Kp); });
}

// Padded by columns instead of depth: with Np = 16, k = 5, n = 2 the offset is 64 + 8 + 1 = 73.
void sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Np, int32_t* acc, int32_t stride) {
  packed_kernel(M, N, K, A, packed, acc, stride,
                [Np](int32_t k, int32_t n) { return sme_offset(k, n, Np); });
}

void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out) {
  for (int32_t j = 0; j < count; ++j) {
    // For acc = 100, m = 2^30, s = 1 and z_out = 3, the multiply gives 50, the shift 25, and the
    // stored byte is 28.
    const int32_t y = rounding_shift_up(saturating_rounding_doubling_high_multiply(acc[j], m), s);
    out[j] = clamp_to_int8(wrap_add(y, z_out));
  }
}

void requantize_per_column(int32_t rows, int32_t columns, const int32_t* acc, int32_t stride,
                           int8_t* out, int32_t out_stride, const int32_t* m, const int32_t* s,
                           int32_t z_out) {
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* row = acc + int64_t{i} * stride;
    int8_t* o = out + int64_t{i} * out_stride;
    for (int32_t j = 0; j < columns; ++j) {
      const int32_t y =
          rounding_shift_up(saturating_rounding_doubling_high_multiply(row[j], m[j]), s[j]);
      // A lane add wraps; the narrowing then saturates.
      o[j] = clamp_to_int8(wrap_add(y, z_out));
    }
  }
}

}  // namespace ml::cpu::lowp::twin
