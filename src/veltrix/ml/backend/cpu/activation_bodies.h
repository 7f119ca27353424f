// The element loops of relu and relu6: portable bodies, and in aarch64
// builds Advanced SIMD bodies that give the same bits. In place is allowed
// (in == out).
#pragma once

#include <cstdint>

namespace ml::cpu::bodies {

namespace portable {
// out = 0 where in < 0, else in (−0.0 and NaN pass).
void relu(const float* in, float* out, int32_t count);
// out = maxNum(minNum(in, 6), 0): NaN gives 6.
void relu6(const float* in, float* out, int32_t count);
// out = max(in, low).
void relu(const int8_t* in, int8_t* out, int32_t count, int8_t low);
// out = high where in > high, else max(low, in).
void relu6(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high);
}  // namespace portable

#if defined(__aarch64__)
namespace neon {
void relu(const float* in, float* out, int32_t count);
void relu6(const float* in, float* out, int32_t count);
void relu(const int8_t* in, int8_t* out, int32_t count, int8_t low);
void relu6(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high);
}  // namespace neon
namespace active = neon;
#else
namespace active = portable;
#endif

// The bodies this build runs.
using active::relu;
using active::relu6;

}  // namespace ml::cpu::bodies
