// Fixed-point form of a real rescaling factor for the integer kernels, and
// the check of the lists of those factors that a product takes.
#pragma once

#include <cstdint>
#include <vector>

namespace ml::cpu {

// Writes Q and N with M ≈ Q × 2^−31 × 2^−N, 2^30 ≤ Q < 2^31, N ≥ 0: M is
// doubled into [0.5, 1) counting N, then Q = M × 2^31 rounded to nearest
// with ties away from zero (a Q of 2^31 becomes 2^30 with one shift less).
// M must lie in (0, 1) ("real_multiplier > 0.f", which NaN fails, and
// "real_multiplier < 1.f"); nothing is stored when a check fails.
void quantize_multiplier(float real_multiplier, int32_t* quantized_multiplier, int32_t* shift);

// The requantisation lists of a product with `columns` output columns (a
// negative count taken as 0): one multiplier for every column or one per
// column ("(quantized_multiplier.size() == 1) ||
// (quantized_multiplier.size() == N)"), then a right shift per multiplier
// ("quantized_multiplier.size() == right_shift.size()"). A failure names
// the caller's file and line, not this one's (the builtins, not
// std::source_location, which the fuzz build's clang cannot compile with
// this standard library).
void check_multiplier_lists(const std::vector<int32_t>& quantized_multiplier,
                            const std::vector<int32_t>& right_shift, int32_t columns,
                            const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace ml::cpu
