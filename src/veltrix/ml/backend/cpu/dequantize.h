// The Dequantize operator of the CPU back end: int8 into float.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Checks, in order: the input is kTensorI8 with per-tensor quantisation
// (one scale, one zero point, dimension 0); the output is kTensorF32.
void dequantize_prepare(Node* node);

// out[i] = float(q − Z) × S for every input element. The element counts
// must be equal (checked before anything is written).
void dequantize_execute(Node* node);

}  // namespace ml::cpu
