// The Less operator of the CPU back end: in0 < in1 (ordered, position by position,
// into a boolean tensor.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// out[i] = 1 when in0 < in1 (ordered, else 0. Inputs of equal element counts
// (shapes may differ; there is no broadcasting), kTensorF32 and kTensorI32.
// Checks, in order and before anything is written: two inputs, one output,
// a boolean output, input 1 of input 0's type, a handled type ("false"),
// then equal element counts of input 1 and of the output.
void less_execute(Node* node);

}  // namespace ml::cpu
