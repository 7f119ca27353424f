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

void dot_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Kp, int32_t* acc, int32_t stride) {
  const int32_t full = K / 16 * 16;
  const int32_t r = K - full;
  const int32_t blocks = (N + 3) / 4;
  auto rows = [&](int32_t i0, int32_t count) {
    for (int32_t cb = 0; cb < blocks; ++cb) {
      const int8_t* w = packed + int64_t{cb} * 4 * Kp;
      int32x4_t sum[8];
      for (int32_t t = 0; t < count; ++t) sum[t] = vdupq_n_s32(0);
      for (int32_t k = 0; k < full; k += 16)
        for (int32_t t = 0; t < count; ++t)
          sum[t] = block_step(sum[t], vld1q_s8(A + int64_t{i0 + t} * K + k), w + k * 4);
      if (r > 0)
        for (int32_t t = 0; t < count; ++t) {
          const int8x16_t tail = shapes::tail_shuffle(vld1q_s8(A + int64_t{i0 + t} * K + K - 16), r);
          sum[t] = block_step(sum[t], tail, w + full * 4);
        }
      // Columns past N land below the accumulator's row stride, unread.
      for (int32_t t = 0; t < count; ++t) {
        int32_t* out = acc + int64_t{i0 + t} * stride + cb * 4;
        vst1q_s32(out, vaddq_s32(vld1q_s32(out), sum[t]));
      }
    }
  };
  int32_t i = 0;
  for (; i + 8 <= M; i += 8) rows(i, 8);
  for (; i < M; ++i) rows(i, 1);
}

}  // namespace ml::cpu::lowp::neondot
