// The element-wise arithmetic operators of the CPU back end: Add, Sub, Mul
// and SquaredDifference of input 0 and input 1 under NumPy broadcasting.
// They need no preparation.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Each writes output 0 from inputs 0 and 1: input0 + input1, input0 −
// input1, input0 × input1 and (input0 − input1)². Types: kTensorF32,
// kTensorI32 (not squared difference) and kTensorI8, all three of one type;
// int32 wraps, int8 computes in float between its quantisations. Checks, in
// order and before anything is written: two inputs, one output, input 0 and
// then input 1 of the output's type, a handled type ("false"), an output
// shape that is the broadcast of the inputs.
void add_execute(Node* node);
void sub_execute(Node* node);
void mul_execute(Node* node);
void squared_difference_execute(Node* node);

}  // namespace ml::cpu
