// The Quantize operator of the CPU back end: float, int8 or uint8 into
// int8 or uint8 with the output's per-tensor parameters.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Checks, in order: an int8 or uint8 input has per-tensor quantisation
// (one scale, one zero point, dimension 0); the input is kTensorF32,
// kTensorI8 or kTensorU8; the output is kTensorI8 or kTensorU8 with
// per-tensor quantisation. A float input needs no parameters.
void quantize_prepare(Node* node);

// Every input element into the output: a float x as round(x ÷ S) + Z
// (true division, ties away from zero, NaN to the top of the range), an
// integer q requantised as float(q − Z_in) × S_in first. Clamped to the
// output type's range. The element counts must be equal (checked before
// anything is written); other type pairs write nothing.
void quantize_execute(Node* node);

}  // namespace ml::cpu
