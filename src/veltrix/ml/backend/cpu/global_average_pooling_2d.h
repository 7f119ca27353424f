// The global average pooling operator of the CPU back end, and the int8
// requantisation of a sum that it shares with the mean operator.
#pragma once

#include <cstdint>

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes the mean over height and width of every item and channel of the
// [N, H, W, C] input 0 to output 0 at n × C + c. Float sums run in memory
// order and are divided by H × W; int8 sums of (x − z_in) are rescaled by
// (1 / (H × W)) × s_in / s_out. An input without pixels gives 0 / 0 (float)
// or z_out (int8). Checks, before anything is written: one input and one
// output, equal types ("false" for other than kTensorF32 and kTensorI8), a
// 4-D input, an output of N × C elements, and for int8 a scale and zero
// point on both tensors.
void execute_global_average_pooling_2d(Node* node);

// The int8 result of a sum `acc` of zero-point-free values rescaled by the
// fixed-point (multiplier, shift): the high half of multiplier × acc with
// rounding, a rounding shift right (halves away from zero), plus z_out,
// clamped to [−128, 127].
int8_t requantize_sum(int32_t acc, int32_t multiplier, int32_t shift, int64_t zero_point_out);

// A 64-bit sum clamped to the int32 range that requantize_sum takes: sums
// of huge inputs saturate instead of wrapping.
int32_t saturate_sum(int64_t sum);

}  // namespace ml::cpu
