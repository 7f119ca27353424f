// The boolean reductions of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Reduces the whole boolean input 0 of an ml::ReduceNode to its single
// output element: kReduceAll gives 1 unless an element's lowest bit is 0
// (an empty input gives 1), kReduceAny gives 1 when an element is non-zero
// (an empty input gives 0). The axes (input 1) are not read: an output of
// one element means every other dimension is 1 already. Checks: two
// inputs, one output, int32 axes, boolean input and output, one output
// element; any other operation fails "false".
void execute_reduce(Node* node);

}  // namespace ml::cpu
