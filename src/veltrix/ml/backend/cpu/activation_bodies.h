// The element loops of relu and relu6: twin (portable) bodies, and in
// aarch64 builds Advanced SIMD bodies that give the same bits. In place is
// allowed (in == out).
#pragma once

#include <cstdint>

namespace ml::cpu::bodies {

// The portable bodies and oracles: any processor.
namespace twin {
// out = 0 where in < 0, else in (−0.0 and NaN pass).
void relu(const float* in, float* out, int32_t count);
// out = maxNum(minNum(in, 6), 0): NaN gives 6.
void relu6(const float* in, float* out, int32_t count);
// out = max(in, low).
void relu(const int8_t* in, int8_t* out, int32_t count, int8_t low);
// out = high where in > high, else max(low, in).
void relu6(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD: 16 lanes per step (32 for int8), the tail through the
// twin. Any processor.
namespace neon {
void relu(const float* in, float* out, int32_t count);
void relu6(const float* in, float* out, int32_t count);
void relu(const int8_t* in, int8_t* out, int32_t count, int8_t low);
void relu6(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high);
}  // namespace neon
#endif

// The bodies this processor runs and their namespace's name.
struct ReluBodies {
  void (*relu_f32)(const float* in, float* out, int32_t count);
  void (*relu6_f32)(const float* in, float* out, int32_t count);
  void (*relu_i8)(const int8_t* in, int8_t* out, int32_t count, int8_t low);
  void (*relu6_i8)(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high);
  const char* name;
};
ReluBodies choose_relu_bodies();

}  // namespace ml::cpu::bodies
