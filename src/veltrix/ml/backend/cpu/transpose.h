// The transpose operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes input 0 permuted by input 1 (int32) to output 0: output dimension
// k is input dimension perm[k], and output element (o_0, …, o_{r−1}) is the
// input element whose index in dimension perm[k] is o_k. Any rank. Checks,
// before anything is written: two inputs, one output, equal types, an int32
// permutation, kTensorF32 or kTensorI8 ("false"), equal element counts,
// input and output ranks equal to the permutation's length, a permutation
// of 0 … r − 1, and output dimensions that follow it.
void execute_transpose(Node* node);

}  // namespace ml::cpu
