// Advanced SIMD bodies of relu and relu6 (aarch64 builds only): 16 lanes
// per step (32 for int8), the rest through the twin, which the lanes
// equal bit for bit.
#include <arm_neon.h>

#include "veltrix/ml/backend/cpu/activation_bodies.h"

namespace ml::cpu::bodies::neon {

void relu(const float* in, float* out, int32_t count) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int32_t j = 0; j < 16; j += 4) {
      const float32x4_t x = vld1q_f32(in + i + j);
      // Only lanes below zero change: −0.0 and NaN compare false.
      vst1q_f32(out + i + j, vbslq_f32(vcltq_f32(x, zero), zero, x));
    }
  }
  twin::relu(in + i, out + i, count - i);
}

void relu6(const float* in, float* out, int32_t count) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t six = vdupq_n_f32(6.0f);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int32_t j = 0; j < 16; j += 4) {
      const float32x4_t x = vld1q_f32(in + i + j);
      // The number-preferring forms, so NaN ends at 6 as in the scalar body.
      vst1q_f32(out + i + j, vmaxnmq_f32(vminnmq_f32(x, six), zero));
    }
  }
  twin::relu6(in + i, out + i, count - i);
}

void relu(const int8_t* in, int8_t* out, int32_t count, int8_t low) {
  const int8x16_t floor = vdupq_n_s8(low);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    vst1q_s8(out + i, vmaxq_s8(vld1q_s8(in + i), floor));
    vst1q_s8(out + i + 16, vmaxq_s8(vld1q_s8(in + i + 16), floor));
  }
  twin::relu(in + i, out + i, count - i, low);
}

void relu6(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high) {
  const int8x16_t floor = vdupq_n_s8(low);
  const int8x16_t ceiling = vdupq_n_s8(high);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int32_t j = 0; j < 32; j += 16) {
      const int8x16_t x = vld1q_s8(in + i + j);
      // high where x > high, else max(low, x): also right when low > high.
      vst1q_s8(out + i + j, vbslq_s8(vcgtq_s8(x, ceiling), ceiling, vmaxq_s8(floor, x)));
    }
  }
  twin::relu6(in + i, out + i, count - i, low, high);
}

}  // namespace ml::cpu::bodies::neon
