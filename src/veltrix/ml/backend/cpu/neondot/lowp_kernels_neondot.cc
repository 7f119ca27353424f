// Dot-product (SDOT) bodies of the int8 kernels: the transposed and
// row-major drivers' kernels and the packed DOT_WeightMatrix kernel.
// Built with +dotprod; run only when has_armv8_dotprod.
#include <arm_neon.h>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/neon/lowp_kernel_shapes.h"

namespace ml::cpu::lowp::neondot {

namespace {

struct Sdot {
  static int32x4_t dot(int32x4_t acc, int8x16_t a, int8x16_t b) { return vdotq_s32(acc, a, b); }
};

// One row of A against one packed block of 4 columns: four by-element dot
// products per 16 depth values (lane g of the row holds depth 4g … 4g + 3).
inline int32x4_t block_step(int32x4_t acc, int8x16_t a, const int8_t* w) {
  acc = vdotq_laneq_s32(acc, vld1q_s8(w), a, 0);
  acc = vdotq_laneq_s32(acc, vld1q_s8(w + 16), a, 1);
  acc = vdotq_laneq_s32(acc, vld1q_s8(w + 32), a, 2);
  return vdotq_laneq_s32(acc, vld1q_s8(w + 48), a, 3);
}

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  shapes::nt_rows_by_column<Sdot>(0, M, 0, N, K, A, Bt, acc, stride);
}

void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b) {
  shapes::row_major_blocked<Sdot>(M, N, K, A, B, acc, sum_a, sum_b);
}

namespace {

// kRows rows of A against kBlocks packed blocks of 4 columns from block
// cb: each row's 16 depth values are loaded once for all the blocks, each
// block's 64 weight bytes once for all the rows.
template <int kRows, int kBlocks>
void packed_tile(int32_t i0, int32_t cb, int32_t K, int32_t full, int32_t r, const int8_t* A,
                 const int8_t* packed, int32_t Kp, int32_t* acc, int32_t stride) {
  int32x4_t sum[kRows][kBlocks];
  for (auto& row : sum)
    for (auto& v : row) v = vdupq_n_s32(0);
  const int8_t* w[kBlocks];
  for (int b = 0; b < kBlocks; ++b) w[b] = packed + int64_t{cb + b} * 4 * Kp;
  const auto step = [&](const int8x16_t (&a)[kRows], int32_t k) {
    for (int b = 0; b < kBlocks; ++b) {
      const int8_t* p = w[b] + k * 4;
      const int8x16_t w0 = vld1q_s8(p), w1 = vld1q_s8(p + 16), w2 = vld1q_s8(p + 32),
                      w3 = vld1q_s8(p + 48);
      for (int t = 0; t < kRows; ++t) {
        sum[t][b] = vdotq_laneq_s32(sum[t][b], w0, a[t], 0);
        sum[t][b] = vdotq_laneq_s32(sum[t][b], w1, a[t], 1);
        sum[t][b] = vdotq_laneq_s32(sum[t][b], w2, a[t], 2);
        sum[t][b] = vdotq_laneq_s32(sum[t][b], w3, a[t], 3);
      }
    }
  };
  for (int32_t k = 0; k < full; k += 16) {
    int8x16_t a[kRows];
    for (int t = 0; t < kRows; ++t) a[t] = vld1q_s8(A + int64_t{i0 + t} * K + k);
    step(a, k);
  }
  if (r > 0) {
    int8x16_t a[kRows];
    for (int t = 0; t < kRows; ++t)
      a[t] = shapes::tail_shuffle(vld1q_s8(A + int64_t{i0 + t} * K + K - 16), r);
    step(a, full);
  }
  // Columns past N land below the accumulator's row stride, unread.
  for (int t = 0; t < kRows; ++t)
    for (int b = 0; b < kBlocks; ++b) {
      int32_t* out = acc + int64_t{i0 + t} * stride + (cb + b) * 4;
      vst1q_s32(out, vaddq_s32(vld1q_s32(out), sum[t][b]));
    }
}

template <int kRows>
void packed_rows(int32_t i0, int32_t blocks, int32_t K, int32_t full, int32_t r, const int8_t* A,
                 const int8_t* packed, int32_t Kp, int32_t* acc, int32_t stride) {
  int32_t cb = 0;
  for (; cb + 2 <= blocks; cb += 2)
    packed_tile<kRows, 2>(i0, cb, K, full, r, A, packed, Kp, acc, stride);
  if (cb < blocks) packed_tile<kRows, 1>(i0, cb, K, full, r, A, packed, Kp, acc, stride);
}

}  // namespace

void dot_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Kp, int32_t* acc, int32_t stride) {
  const int32_t full = K / 16 * 16;
  const int32_t r = K - full;
  const int32_t blocks = (N + 3) / 4;
  int32_t i = 0;
  for (; i + 8 <= M; i += 8) packed_rows<8>(i, blocks, K, full, r, A, packed, Kp, acc, stride);
  for (; i < M; ++i) packed_rows<1>(i, blocks, K, full, r, A, packed, Kp, acc, stride);
}

}  // namespace ml::cpu::lowp::neondot
