// The Sub operator of the CPU back end: input0 − input1 element by element
// under NumPy broadcasting.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes output 0 from inputs 0 and 1 (kTensorF32, kTensorI32 and kTensorI8, all
// three of one type; int8 computes in float between its quantisations).
// Not exactly two inputs and one output, unequal types, another type, or an
// output shape that is not the broadcast of the inputs fail a check before
// anything is written.
void sub_execute(Node* node);

}  // namespace ml::cpu
