/*
 * Holds the portable relu and relu6 loops and the choice between them and the SIMD ones. The
 * choice is made at compile time by target architecture, and callers reach the loops through a
 * table of function pointers.
 */
#include "veltrix/ml/backend/cpu/activation_bodies.h"

#include <algorithm>
#include <cmath>

namespace ml::cpu::bodies {

namespace twin {

void relu(const float* in, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = in[i] < 0.0f ? 0.0f : in[i];
}

void relu6(const float* in, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = std::fmax(std::fmin(in[i], 6.0f), 0.0f);
}

void relu(const int8_t* in, int8_t* out, int32_t count, int8_t low) {
  for (int32_t i = 0; i < count; ++i) out[i] = std::max(in[i], low);
}

void relu6(const int8_t* in, int8_t* out, int32_t count, int8_t low, int8_t high) {
  for (int32_t i = 0; i < count; ++i) out[i] = in[i] > high ? high : std::max(low, in[i]);
}

}  // namespace twin

// The repeated names are overloads: each field's pointer type selects the float or the int8
// version, so the order must follow the struct.
ReluBodies choose_relu_bodies() {
#if defined(__aarch64__)
  return {neon::relu, neon::relu6, neon::relu, neon::relu6, "neon"};
#else
  return {twin::relu, twin::relu6, twin::relu, twin::relu6, "twin"};
#endif
}

}  // namespace ml::cpu::bodies
