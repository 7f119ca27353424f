// Fixed-point form of a real rescaling factor for the integer kernels.
#pragma once

#include <cstdint>

namespace ml::cpu {

// Writes Q and N with M ≈ Q × 2^−31 × 2^−N, 2^30 ≤ Q < 2^31, N ≥ 0: M is
// doubled into [0.5, 1) counting N, then Q = M × 2^31 rounded to nearest
// with ties away from zero (a Q of 2^31 becomes 2^30 with one shift less).
// M must lie in (0, 1) ("real_multiplier > 0.f", which NaN fails, and
// "real_multiplier < 1.f"); nothing is stored when a check fails.
void quantize_multiplier(float real_multiplier, int32_t* quantized_multiplier, int32_t* shift);

}  // namespace ml::cpu
