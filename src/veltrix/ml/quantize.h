// Affine quantisation of tensors and single values: r = scale × (q − zero
// point), rounding to nearest with ties away from zero, clamping so that a
// NaN lands on the upper bound of the range. Stateless, allocation-free.
#pragma once

#include <cstdint>
#include <vector>

namespace ml {

class Tensor;

// Writes every element of the integer `output` (kTensorI8 or kTensorI32,
// per-tensor quantisation: one scale, one zero point, dimension 0) from the
// same element of the kTensorF32 `input`. Every check runs before anything
// is written; an unequal element count, a non-float input, another output
// type or other quantisation fail a check.
void quantize(const Tensor* input, Tensor* output);

// Writes every element of the kTensorF32 `output` from the same element of
// the kTensorI8 or kTensorI32 `input`, per tensor (one scale) or per channel
// (one scale and zero point per position of the innermost dimension).
// Every check runs before anything is written; besides count and types, an
// input without scales, with unequal scale and zero-point counts, a
// quantized dimension other than 0, or a per-channel list that does not
// match the innermost extent fails a check.
void dequantize(const Tensor* input, Tensor* output);

// round(x ÷ scale) + zero_point, clamped to −128..127.
int quantize_value(float x, float scale, float zero_point);

// The same steps into [low, high]: a true float division, rounding to
// nearest with ties away from zero, the zero point added as a float, then
// the number-preferring minimum against high and maximum against low, so a
// NaN gives high. The result is integral.
float quantize_clamped(float x, float scale, float zero_point, float low, float high);

// scale × (q − zero_point), the difference taken in 64 bits.
float dequantize_value(int8_t q, int64_t zero_point, float scale);

// output[i] = table[input[i] + 128] over two kTensorI8 tensors. A table of
// other than 256 entries, or an input whose element count differs from the
// output's, fails a check.
void apply_lookup_table(const Tensor* input, Tensor* output, const std::vector<int8_t>& table);

}  // namespace ml
