// The ordering comparisons of the CPU back end: GreaterEqual and Less of
// input 0 against input 1, position by position, into a boolean tensor.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// out[i] = 1 when in0[i] ≥ in1[i] (greater_equal, signed; kTensorI32 only)
// or in0[i] < in1[i] (less, ordered, so false against NaN; kTensorF32 and
// kTensorI32), else 0. Inputs of equal element counts (shapes may differ;
// there is no broadcasting). Checks, in order and before anything is
// written: two inputs, one output, a boolean output, input 1 of input 0's
// type, a handled type ("false"), then equal element counts of input 1 and
// of the output.
void greater_equal_execute(Node* node);
void less_execute(Node* node);

}  // namespace ml::cpu
