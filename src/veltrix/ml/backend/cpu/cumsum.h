// The cumulative sum operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes the running sums of every row (last dimension) of the int32
// input 0 of an ml::CumsumNode to output 0: inclusive out[k] = out[k − 1] +
// in[k], exclusive out[0] = 0 and out[k] = out[k − 1] + in[k − 1]; sums wrap.
// Checks, before anything is written: not reverse, two inputs and one
// output, equal types, an int32 axis of one element holding −1, equal
// element counts and shapes, kTensorI32 ("false").
void execute_cumsum(Node* node);

}  // namespace ml::cpu
