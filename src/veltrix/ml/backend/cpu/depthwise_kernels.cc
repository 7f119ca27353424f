/*
 * Forwards each micro-kernel call of the tiled convolution to a body this processor can run. The
 * architecture fixes the float body at compile time; on x86-64 the int8 body also depends on the
 * state's values and the processor's features, and is chosen again at each call. Arguments pass
 * through unchanged, so the caller's own pointer tables are the ones the body advances.
 */
#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

#include <cstdint>

#include "base/cpu_features.h"

namespace ml::cpu {

namespace {

using F32Kernel = decltype(&twin::depthwise_kernel_f32);
using I8Kernel = decltype(&twin::depthwise_kernel_i8);

struct F32Choice {
  F32Kernel kernel;
  const char* name;
};

struct I8Choice {
  I8Kernel kernel;
  const char* name;
};

F32Choice choose_f32_kernel() {
#if defined(__aarch64__)
  return {neon::depthwise_kernel_f32, "neon"};
#elif defined(__x86_64__)
  return {avx2::depthwise_kernel_f32, "avx2"};
#else
  return {twin::depthwise_kernel_f32, "twin"};
#endif
}

I8Choice choose_i8_kernel([[maybe_unused]] const DepthwiseInt8State& s) {
#if defined(__aarch64__)
  return {neon::depthwise_kernel_i8, "neon"};
#elif defined(__x86_64__)
  // The 16-bit steps are the scalar ones for an int8 input zero point, an
  // int16 output one and an ordered clamp range inside int16; anything else
  // is left to the twin.
  const auto int16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // An output zero point of 40000, for example, does not fit int16 and selects the twin.
  if (s.z_in < -128 || s.z_in > 127 || !int16(s.z_out) || !int16(s.act_min) ||
      !int16(s.act_max) || s.act_min > s.act_max)
    return {twin::depthwise_kernel_i8, "twin"};
  // AVX-512 is tested at run time, both the foundation and the byte and word instructions that
  // 16-bit steps need. AVX2 needs no such test, being the build's own level.
  if (base::has_avx512f() && base::has_avx512bw()) return {avx512::depthwise_kernel_i8, "avx512"};
  return {avx2::depthwise_kernel_i8, "avx2"};
#else
  return {twin::depthwise_kernel_i8, "twin"};
#endif
}

}  // namespace

void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels) {
  choose_f32_kernel().kernel(lo, hi, filter, bias, inputs, input_advance, outputs,
                             output_advance, count, taps, channels);
}

void depthwise_kernel_i8(const DepthwiseInt8State& state, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels) {
  // The state picks the body and is then passed on to it, so the limits tested are those of the
  // values used.
  choose_i8_kernel(state).kernel(state, filter, bias, inputs, input_advance, outputs,
                                 output_advance, count, taps, channels);
}

}  // namespace ml::cpu
