// Advanced SIMD bodies of the int8 accumulation kernels: widening
// multiplies into 16 bits and pairwise add-long into 32-bit lanes. aarch64
// builds only; the sums equal the twins' exactly.
#include <arm_neon.h>

#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/neon/lowp_kernel_shapes.h"

namespace ml::cpu::lowp::neon {

namespace {

struct PlainDot {
  static int32x4_t dot(int32x4_t acc, int8x16_t a, int8x16_t b) {
    acc = vpadalq_s16(acc, vmull_s8(vget_low_s8(a), vget_low_s8(b)));
    return vpadalq_s16(acc, vmull_high_s8(a, b));
  }
};

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  shapes::nt_rows_by_column<PlainDot>(0, M, 0, N, K, A, Bt, acc, stride);
}

void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b) {
  shapes::row_major_blocked<PlainDot>(M, N, K, A, B, acc, sum_a, sum_b);
}

void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out) {
  s &= 31;
  // SRSHL by −s adds 2^(s−1) before the shift without overflow; by 0 it
  // keeps the value.
  const int32x4_t shift = vdupq_n_s32(-s);
  const int32x4_t zero_point = vdupq_n_s32(z_out);
  const auto scale = [&](const int32_t* p) {
    return vaddq_s32(vrshlq_s32(vqrdmulhq_n_s32(vld1q_s32(p), m), shift), zero_point);
  };
  int32_t j = 0;
  for (; j + 16 <= count; j += 16) {
    const int16x8_t low = vqmovn_high_s32(vqmovn_s32(scale(acc + j)), scale(acc + j + 4));
    const int16x8_t high = vqmovn_high_s32(vqmovn_s32(scale(acc + j + 8)), scale(acc + j + 12));
    vst1q_s8(out + j, vqmovn_high_s16(vqmovn_s16(low), high));
  }
  for (; j < count; ++j) {
    const int32_t y =
        rounding_shift_up(saturating_rounding_doubling_high_multiply(acc[j], m), s);
    out[j] = clamp_to_int8(wrap_add(y, z_out));
  }
}

}  // namespace ml::cpu::lowp::neon
