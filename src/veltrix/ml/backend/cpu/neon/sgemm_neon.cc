// The Advanced SIMD float micro-kernel (aarch64 builds): 4 rows × 16
// columns of accumulators over a packed 192 × 16 panel of B, A read four
// depth steps per vector load. Each output's products are fused in
// increasing depth from zero per depth block and the block sums are added
// to C in order, exactly as the portable twin does.
#include <arm_neon.h>

#include <algorithm>

#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::cpu::neon {

namespace {

constexpr int64_t kColumns = 16;
constexpr int64_t kDepth = 192;

// Adds one row's accumulators to C's w columns at c.
inline void add_row(float* c, int64_t w, const float32x4_t (&acc)[4]) {
  if (w == kColumns) {
    for (int v = 0; v < 4; ++v) vst1q_f32(c + 4 * v, vaddq_f32(vld1q_f32(c + 4 * v), acc[v]));
  } else {
    alignas(16) float tile[kColumns] = {};
    std::copy_n(c, w, tile);
    for (int v = 0; v < 4; ++v) vst1q_f32(tile + 4 * v, vaddq_f32(vld1q_f32(tile + 4 * v), acc[v]));
    std::copy_n(tile, w, c);
  }
}

// acc[r] += panel row · a[r] for the four rows: one depth step.
template <int kLane>
inline void step(float32x4_t (&acc)[4][4], const float* p, const float32x4_t (&a)[4]) {
  const float32x4_t b0 = vld1q_f32(p), b1 = vld1q_f32(p + 4), b2 = vld1q_f32(p + 8),
                    b3 = vld1q_f32(p + 12);
  for (int r = 0; r < 4; ++r) {
    acc[r][0] = vfmaq_laneq_f32(acc[r][0], b0, a[r], kLane);
    acc[r][1] = vfmaq_laneq_f32(acc[r][1], b1, a[r], kLane);
    acc[r][2] = vfmaq_laneq_f32(acc[r][2], b2, a[r], kLane);
    acc[r][3] = vfmaq_laneq_f32(acc[r][3], b3, a[r], kLane);
  }
}

// One 4 × 16 tile over d depth steps. The accumulators stay in registers:
// every index into them is a constant once the loops are unrolled (a store
// loop over a run-time row count would spill them all at every step).
inline void tile_4x16(const float* const (&a)[4], const float* panel, int64_t d, float* C,
                      int64_t N, int64_t present, int64_t w) {
  float32x4_t acc[4][4];
  for (auto& row : acc)
    for (auto& v : row) v = vdupq_n_f32(0.0f);
  int64_t kk = 0;
  for (; kk + 4 <= d; kk += 4) {
    const float32x4_t x[4] = {vld1q_f32(a[0] + kk), vld1q_f32(a[1] + kk), vld1q_f32(a[2] + kk),
                              vld1q_f32(a[3] + kk)};
    const float* p = panel + kk * kColumns;
    step<0>(acc, p, x);
    step<1>(acc, p + kColumns, x);
    step<2>(acc, p + 2 * kColumns, x);
    step<3>(acc, p + 3 * kColumns, x);
  }
  for (; kk < d; ++kk) {
    const float32x4_t x[4] = {vdupq_n_f32(a[0][kk]), vdupq_n_f32(a[1][kk]),
                              vdupq_n_f32(a[2][kk]), vdupq_n_f32(a[3][kk])};
    step<0>(acc, panel + kk * kColumns, x);
  }
  add_row(C, w, acc[0]);
  if (present > 1) add_row(C + N, w, acc[1]);
  if (present > 2) add_row(C + 2 * N, w, acc[2]);
  if (present > 3) add_row(C + 3 * N, w, acc[3]);
}

}  // namespace

void sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                  const float* B, float* C) {
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t r1 = static_cast<int64_t>(range.row_end);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t c1 = static_cast<int64_t>(range.column_end);
  if (c1 <= c0 || K <= 0) return;
  alignas(64) float panel[kDepth * kColumns];
  alignas(64) float scratch_a[4 * kDepth] = {};
  for (int64_t cb = c0; cb < c1; cb += kColumns) {
    const int64_t w = std::min(kColumns, c1 - cb);
    for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
      const int64_t d = std::min(kDepth, K - k0);
      for (int64_t kk = 0; kk < d; ++kk) {
        const float* b = B + (k0 + kk) * N + cb;
        float* p = panel + kk * kColumns;
        if (w == kColumns) {
          vst1q_f32_x4(p, vld1q_f32_x4(b));
        } else {
          std::copy_n(b, w, p);
          std::fill(p + w, p + kColumns, 0.0f);
        }
      }
      for (int64_t rb = r0; rb < r1; rb += 4) {
        const int64_t present = std::min<int64_t>(4, r1 - rb);
        // Missing rows read zeros and their sums are dropped.
        const float* a[4];
        for (int64_t r = 0; r < 4; ++r)
          a[r] = r < present ? A + (rb + r) * K + k0 : scratch_a + r * kDepth;
        tile_4x16(a, panel, d, C + rb * N + cb, N, present, w);
      }
    }
  }
}

}  // namespace ml::cpu::neon
