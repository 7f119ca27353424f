// The scatter operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Sets output 0 to zero, then adds each element of input 1 (updates) at
// the output element that the matching row of input 0 (int32 indices, the
// last dimension a row) addresses; repeated rows accumulate. Float adds in
// float, int32 and int8 wrap (no quantisation involved). Checks, before anything is written:
// three inputs and one output, int32 indices and shape, updates of the
// output's type, a shape tensor equal to the output's shape, index rows as
// long as the output's rank, updates shaped as the indices without their
// last dimension, kTensorF32, kTensorI32 or kTensorI8 ("false"), every
// index inside the output (so an output without elements takes no
// update: a tensor without dimensions holds none).
void execute_scatter_nd(Node* node);

}  // namespace ml::cpu
