// The dynamic update slice operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes input 0 (the operand) to output 0 with the block of input 1 (the
// update) written over it at the start indices of input 2 (int32, one per
// dimension). Each start is clamped to [0, output extent − update extent],
// so the block always lies inside the output. Checks, before anything is
// written: three inputs and one output, int32 indices, operand and update of
// the output's type, kTensorF32, kTensorI32 or kTensorI8 ("false"), an
// operand of the output's element count, one index per output dimension,
// an update of the output's rank no larger than it in any dimension.
void execute_dynamic_update_slice(Node* node);

}  // namespace ml::cpu
