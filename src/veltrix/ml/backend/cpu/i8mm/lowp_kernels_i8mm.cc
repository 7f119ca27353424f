// 8-bit matrix multiply (SMMLA) bodies of the int8 kernels: the
// transposed driver's kernel and the packed I8MM_WeightMatrix kernel.
// SMMLA multiplies a 2 × 8 by an 8 × 2 block into 2 × 2 int32 lanes
// [r0·c0, r0·c1, r1·c0, r1·c1]. Built with +i8mm; run only when
// has_armv8_i8mm.
#include <arm_neon.h>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/neon/lowp_kernel_shapes.h"

namespace ml::cpu::lowp::i8mm {

namespace {

struct Sdot {
  static int32x4_t dot(int32x4_t acc, int8x16_t a, int8x16_t b) { return vdotq_s32(acc, a, b); }
};

// Adds the 2 × 2 result of row pair (r, r + 1) and column pair (c, c + 1).
inline void add_pair(int32_t* acc, int32_t stride, int32_t r, int32_t c, int32x4_t v, bool two_rows) {
  int32_t* first = acc + int64_t{r} * stride + c;
  first[0] += vgetq_lane_s32(v, 0);
  first[1] += vgetq_lane_s32(v, 1);
  if (two_rows) {
    first[stride] += vgetq_lane_s32(v, 2);
    first[stride + 1] += vgetq_lane_s32(v, 3);
  }
}

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  const int32_t full = K / 16 * 16;
  const int32_t r = K - full;
  const int8x16_t mask = vreinterpretq_s8_u8(shapes::tail_mask(r));
  const int32_t m4 = M / 4 * 4;
  const int32_t n8 = N / 8 * 8;
  for (int32_t i = 0; i < m4; i += 4) {
    for (int32_t j = 0; j < n8; j += 8) {
      int32x4_t sum[2][4];
      for (auto& pair : sum)
        for (auto& v : pair) v = vdupq_n_s32(0);
      auto step = [&](int32_t k, bool tail) {
        int8x16_t a[4], b[8];
        for (int32_t t = 0; t < 4; ++t) {
          a[t] = vld1q_s8(A + int64_t{i + t} * K + k);
          if (tail) a[t] = vandq_s8(a[t], mask);
        }
        for (int32_t c = 0; c < 8; ++c) b[c] = vld1q_s8(Bt + int64_t{j + c} * K + k);
        for (int32_t h = 0; h < 2; ++h)
          for (int32_t p = 0; p < 2; ++p) {
            const int8x16_t ap = h == 0 ? vcombine_s8(vget_low_s8(a[2 * p]), vget_low_s8(a[2 * p + 1]))
                                        : vcombine_s8(vget_high_s8(a[2 * p]), vget_high_s8(a[2 * p + 1]));
            for (int32_t q = 0; q < 4; ++q) {
              const int8x16_t bq = h == 0 ? vcombine_s8(vget_low_s8(b[2 * q]), vget_low_s8(b[2 * q + 1]))
                                          : vcombine_s8(vget_high_s8(b[2 * q]), vget_high_s8(b[2 * q + 1]));
              sum[p][q] = vmmlaq_s32(sum[p][q], ap, bq);
            }
          }
      };
      for (int32_t k = 0; k < full; k += 16) step(k, false);
      if (r > 0) step(K - 16, true);
      for (int32_t p = 0; p < 2; ++p)
        for (int32_t q = 0; q < 4; ++q) add_pair(acc, stride, i + 2 * p, j + 2 * q, sum[p][q], true);
    }
    // Columns left over: 4 rows × 1 column with the dot product.
    shapes::nt_rows_by_column<Sdot>(i, i + 4, n8, N, K, A, Bt, acc, stride);
  }
  shapes::nt_rows_by_column<Sdot>(m4, M, 0, N, K, A, Bt, acc, stride);
}

namespace {

// kRows rows (8, 4, or 1 paired with a zero row) from row i0 against the
// packed group of 8 columns at cb, every count a constant so that the
// accumulators stay in registers; each row's 16 depth values are loaded
// once and paired by halves (ZIP1/ZIP2 of the 64-bit lanes).
template <int kRows>
void i8mm_tile(int32_t i0, int32_t cb, int32_t K, int32_t full, int32_t r, const int8_t* A,
               const int8_t* packed, int32_t Kp, int32_t* acc, int32_t stride) {
  constexpr int kPairs = kRows == 1 ? 1 : kRows / 2;
  const int8_t* w = packed + int64_t{cb} * 8 * Kp;
  int32x4_t sum[kPairs][4];
  for (auto& pair : sum)
    for (auto& v : pair) v = vdupq_n_s32(0);
  const auto step = [&](const int8x16_t (&a)[2 * kPairs], const int8_t* wk) {
    for (int h = 0; h < 2; ++h) {
      int8x16_t wq[4];
      for (int q = 0; q < 4; ++q) wq[q] = vld1q_s8(wk + q * 32 + h * 16);
      for (int p = 0; p < kPairs; ++p) {
        const int64x2_t lo = vreinterpretq_s64_s8(a[2 * p]), hi = vreinterpretq_s64_s8(a[2 * p + 1]);
        const int8x16_t ap = vreinterpretq_s8_s64(h == 0 ? vzip1q_s64(lo, hi) : vzip2q_s64(lo, hi));
        for (int q = 0; q < 4; ++q) sum[p][q] = vmmlaq_s32(sum[p][q], ap, wq[q]);
      }
    }
  };
  const auto load = [&](int8x16_t (&a)[2 * kPairs], int32_t k, bool tail) {
    for (int t = 0; t < 2 * kPairs; ++t) {
      if (t >= kRows) {
        a[t] = vdupq_n_s8(0);
        continue;
      }
      const int8_t* row = A + int64_t{i0 + t} * K;
      a[t] = tail ? shapes::tail_shuffle(vld1q_s8(row + K - 16), r) : vld1q_s8(row + k);
    }
  };
  for (int32_t k = 0; k < full; k += 16) {
    int8x16_t a[2 * kPairs];
    load(a, k, false);
    step(a, w + k * 8);
  }
  if (r > 0) {
    int8x16_t a[2 * kPairs];
    load(a, full, true);
    step(a, w + full * 8);
  }
  // Columns past N land below the accumulator's row stride, unread.
  for (int p = 0; p < kPairs; ++p)
    for (int q = 0; q < 4; ++q)
      add_pair(acc, stride, i0 + 2 * p, cb * 8 + 2 * q, sum[p][q], kRows != 1);
}

}  // namespace

void i8mm_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                        int32_t Kp, int32_t* acc, int32_t stride) {
  const int32_t full = K / 16 * 16;
  const int32_t r = K - full;
  const int32_t blocks = (N + 7) / 8;
  int32_t i = 0;
  for (; i + 8 <= M; i += 8)
    for (int32_t cb = 0; cb < blocks; ++cb)
      i8mm_tile<8>(i, cb, K, full, r, A, packed, Kp, acc, stride);
  for (; i + 4 <= M; i += 4)
    for (int32_t cb = 0; cb < blocks; ++cb)
      i8mm_tile<4>(i, cb, K, full, r, A, packed, Kp, acc, stride);
  for (; i < M; ++i)
    for (int32_t cb = 0; cb < blocks; ++cb)
      i8mm_tile<1>(i, cb, K, full, r, A, packed, Kp, acc, stride);
}

}  // namespace ml::cpu::lowp::i8mm
