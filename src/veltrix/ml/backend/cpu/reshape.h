// Reshape, Flatten and Shape of the CPU back end: copies that keep the
// elements and change only how the shape reads them.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Copies the bytes of input 0 to output 0, which already has its shape (the
// new-shape input is not read). Checks: "input->bytes() == output->bytes()",
// then kTensorF32, kTensorI32, kTensorI8 or kTensorB ("false" otherwise,
// kTensorU8 included).
void execute_reshape(Node* node);

// Copies the elements of input 0, 4 bytes each, to output 0. Checks: one
// input and output, 4-byte elements in both, and an output with room for
// every input element.
void execute_flatten(Node* node);

// Writes the dimensions of input 0, in order, as int32 to output 0. Checks:
// one input and output, a kTensorI32 output of one element per dimension.
void execute_shape(Node* node);

}  // namespace ml::cpu
