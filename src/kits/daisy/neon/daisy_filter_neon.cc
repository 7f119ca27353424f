/*
 * Computes one output row as a symmetric weighted sum of 2 * half + 1 input rows, column by
 * column. Blocks of 24 columns go first, then blocks of 4, then single columns, each stage
 * resuming at the x the one before returned. Only f[0 .. half] is read, with f[half] weighting the
 * middle row.
 */
#include <arm_neon.h>

#include "kits/daisy/daisy_filter.h"

namespace daisy::filter::neon {
namespace {

// Blocks of kVectors registers of 4 columns; the sums stay in registers
// across the taps (vmulq/vaddq, never a fused multiply-add).
template <int kVectors>
int blocks(const float* f, int half, int x, int width, float* out, const float* const* rows) {
  constexpr int kBlock = 4 * kVectors;
  const int taps = 2 * half + 1;
  for (; x + kBlock <= width; x += kBlock) {
    float32x4_t sum[kVectors];
    const float32x4_t centre = vdupq_n_f32(f[half]);
    for (int v = 0; v < kVectors; ++v) sum[v] = vmulq_f32(centre, vld1q_f32(rows[half] + x + 4 * v));
    for (int k = 0; k < half; ++k) {
      const float32x4_t tap = vdupq_n_f32(f[k]);
      const float* a = rows[k] + x;
      // Mirrored rows share a tap: for half = 2, k = 0 pairs rows 0 and 4, k = 1 pairs rows 1 and
      // 3.
      const float* b = rows[taps - 1 - k] + x;
      for (int v = 0; v < kVectors; ++v) {
        const float32x4_t pair = vaddq_f32(vld1q_f32(a + 4 * v), vld1q_f32(b + 4 * v));
        sum[v] = vaddq_f32(sum[v], vmulq_f32(tap, pair));
      }
    }
    for (int v = 0; v < kVectors; ++v) vst1q_f32(out + x + 4 * v, sum[v]);
  }
  return x;
}

}  // namespace

void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows) {
  // For width 103 this stops at x = 96, the next call at 100, and the scalar loop fills 100 to
  // 102.
  int x = blocks<6>(f, half, 0, width, out, rows);
  x = blocks<1>(f, half, x, width, out, rows);
  const int taps = 2 * half + 1;
  for (; x < width; ++x) {
    float sum = f[half] * rows[half][x];
    for (int k = 0; k < half; ++k) sum += f[k] * (rows[k][x] + rows[taps - 1 - k][x]);
    out[x] = sum;
  }
}

}  // namespace daisy::filter::neon
