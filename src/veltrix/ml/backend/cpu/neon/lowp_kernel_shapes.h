// Loop shapes shared by the Advanced SIMD, dot-product and I8MM int8
// kernels, over a 16-byte dot step `Dot::dot(acc, a, b)` that adds the
// products of a and b into the four 32-bit lanes of acc. Included only by
// the aarch64 kernel files, each built for its own extension.
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

namespace ml::cpu::lowp::shapes {

// Lane numbers 1 to 16: a tail of r bytes keeps the lanes above 16 − r.
inline uint8x16_t tail_mask(int32_t r) {
  static const uint8_t kLanes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return vcgtq_u8(vld1q_u8(kLanes), vdupq_n_u8(static_cast<uint8_t>(16 - r)));
}

// Row r of the tail-shuffle table: 16 − r … 15, then 17s (zero lanes), so
// the last r bytes of a 16-byte load move to lanes 0 … r − 1.
inline int8x16_t tail_shuffle(int8x16_t last16, int32_t r) {
  uint8_t index[16];
  for (int32_t l = 0; l < 16; ++l) index[l] = static_cast<uint8_t>(l < r ? 16 - r + l : 17);
  return vreinterpretq_s8_u8(vqtbl1q_u8(vreinterpretq_u8_s8(last16), vld1q_u8(index)));
}

// Rows [m0, m1) × columns [n0, n1) of the transposed product: rows in
// fours, then one at a time; per column the depth in 16s and a masked
// tail read from the last 16 bytes of both rows (K ≥ 16).
template <typename Dot>
void nt_rows_by_column(int32_t m0, int32_t m1, int32_t n0, int32_t n1, int32_t K,
                       const int8_t* A, const int8_t* Bt, int32_t* acc, int32_t stride) {
  const int32_t full = K / 16 * 16;
  const int32_t r = K - full;
  const uint8x16_t mask = tail_mask(r);
  int32_t i = m0;
  for (; i + 4 <= m1; i += 4) {
    const int8_t* a[4];
    for (int32_t t = 0; t < 4; ++t) a[t] = A + int64_t{i + t} * K;
    for (int32_t j = n0; j < n1; ++j) {
      const int8_t* b = Bt + int64_t{j} * K;
      int32x4_t sum[4] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
      for (int32_t k = 0; k < full; k += 16) {
        const int8x16_t bv = vld1q_s8(b + k);
        for (int32_t t = 0; t < 4; ++t) sum[t] = Dot::dot(sum[t], vld1q_s8(a[t] + k), bv);
      }
      if (r > 0) {
        const int8x16_t bv = vld1q_s8(b + K - 16);
        for (int32_t t = 0; t < 4; ++t) {
          const int8x16_t av =
              vandq_s8(vld1q_s8(a[t] + K - 16), vreinterpretq_s8_u8(mask));
          sum[t] = Dot::dot(sum[t], av, bv);
        }
      }
      for (int32_t t = 0; t < 4; ++t) acc[int64_t{i + t} * stride + j] += vaddvq_s32(sum[t]);
    }
  }
  for (; i < m1; ++i) {
    const int8_t* a = A + int64_t{i} * K;
    for (int32_t j = n0; j < n1; ++j) {
      const int8_t* b = Bt + int64_t{j} * K;
      int32x4_t sum = vdupq_n_s32(0);
      for (int32_t k = 0; k < full; k += 16) sum = Dot::dot(sum, vld1q_s8(a + k), vld1q_s8(b + k));
      if (r > 0)
        sum = Dot::dot(sum, vandq_s8(vld1q_s8(a + K - 16), vreinterpretq_s8_u8(mask)),
                       vld1q_s8(b + K - 16));
      acc[int64_t{i} * stride + j] += vaddvq_s32(sum);
    }
  }
}

// The row-major driver's kernel: depth blocks of 64, row blocks of 16,
// column blocks of 16; each block of B packed once into 1024 bytes (column
// c at byte 64c, zero past the block) and used for every row of the block.
template <typename Dot>
void row_major_blocked(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                       int32_t* acc, int32_t* sum_a, int32_t* sum_b) {
  if (M < 1 || N < 1 || K < 1) return;
  alignas(16) int8_t packed[1024];
  for (int32_t k0 = 0; k0 < K; k0 += 64) {
    const int32_t depth = std::min(64, K - k0);
    for (int32_t i0 = 0; i0 < M; i0 += 16) {
      const int32_t rows = std::min(16, M - i0);
      for (int32_t j0 = 0; j0 < N; j0 += 16) {
        const int32_t width = std::min(16, N - j0);
        if (depth < 64 || width < 16) std::fill_n(packed, 1024, int8_t{0});
        for (int32_t c = 0; c < width; ++c)
          for (int32_t d = 0; d < depth; ++d)
            packed[c * 64 + d] = B[int64_t{k0 + d} * N + j0 + c];
        if (i0 == 0)
          for (int32_t c = 0; c < width; ++c) {
            int32x4_t s = vdupq_n_s32(0);
            const int8x16_t one = vdupq_n_s8(1);
            for (int32_t d = 0; d < 64; d += 16) s = Dot::dot(s, vld1q_s8(packed + c * 64 + d), one);
            sum_b[j0 + c] += vaddvq_s32(s);
          }
        for (int32_t i = i0; i < i0 + rows; ++i) {
          // The row's slice of the block, zero past the valid depth.
          alignas(16) int8_t a[64] = {};
          std::copy_n(A + int64_t{i} * K + k0, depth, a);
          int8x16_t av[4];
          for (int32_t q = 0; q < 4; ++q) av[q] = vld1q_s8(a + 16 * q);
          if (j0 == 0) {
            int32x4_t s = vdupq_n_s32(0);
            for (int32_t q = 0; q < 4; ++q) s = Dot::dot(s, av[q], vdupq_n_s8(1));
            sum_a[i] += vaddvq_s32(s);
          }
          int32_t* row = acc + int64_t{i} * N + j0;
          for (int32_t c = 0; c < width; ++c) {
            int32x4_t s = vdupq_n_s32(0);
            for (int32_t q = 0; q < 4; ++q) s = Dot::dot(s, av[q], vld1q_s8(packed + c * 64 + 16 * q));
            row[c] += vaddvq_s32(s);
          }
        }
      }
    }
  }
}

}  // namespace ml::cpu::lowp::shapes
