// The batch matrix product of the CPU back end: output slice s = input 0
// slice s × input 1 slice s over the two innermost dimensions, either
// operand optionally transposed first. Float only, on the calling thread.
#pragma once

#include <memory>

namespace ml {
class Node;
class Tensor;
}  // namespace ml

namespace ml::cpu {

// A new tensor (the caller's) with the two innermost dimensions of `t`
// exchanged and every slice transposed; name, constant flag, type and
// quantisation copied. Rank below 2 fails "dim >= 2".
std::unique_ptr<Tensor> transposed_copy(const Tensor* t);

// For each transposed operand: a constant one is replaced in the graph by
// its transposed copy once; otherwise a float scratch tensor of one
// transposed slice is added and its handle recorded.
void batch_mat_mul_prepare(Node* node);

// Two inputs and one output, all float ("false" otherwise), the same
// number of slices in both inputs and matching inner extents; checked
// before the first slice is written, except the inner extents, checked per
// slice. No broadcasting of slices.
void batch_mat_mul_execute(Node* node);

}  // namespace ml::cpu
