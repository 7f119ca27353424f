// The Concatenate operator of the CPU back end: joins rank-3 or rank-4
// tensors along one axis.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Does nothing: the operator needs no preparation.
void concatenation_prepare(Node* node);

// Writes output 0 from the node's inputs in order along its axis (an
// ml::ConcatenateNode; a negative axis counts from the last dimension),
// front to back in whole runs; int8 bytes are copied as they are, without
// looking at quantisation. Checks, before anything is written: one output
// and at least one input, input 0 of the output's type, kTensorF32 or
// kTensorI8 ("false" otherwise), an output of rank 3 or 4, an axis inside
// the output's rank (so axis 3 needs rank 4), and inputs of the output's
// type and rank whose extents match the output's except along the axis,
// where they add up to it.
void concatenation_execute(Node* node);

}  // namespace ml::cpu
