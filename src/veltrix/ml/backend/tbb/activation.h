// The multi-threaded activation operators: relu, relu6 and softmax over
// float and int8 tensors as oneTBB loops in the calling thread's task
// arena. A back end reporting kBackendTBB selects them; workers run with
// the caller's flush-to-zero setting, and the caller's floating-point
// control register is restored afterwards. Input and output may be the
// same tensor; the output must have the input's type and element count
// (checked before anything is written).
#pragma once

#include "veltrix/ml/node/node_kind.h"

namespace ml {
class Node;
class Tensor;
}  // namespace ml

namespace ml::tbb {

// Float: x below 0 becomes 0 (−0.0 and NaN pass). Int8: max(x, z), z the
// low byte of the input's single zero point; nothing is rescaled. Another
// type fails "false".
void relu(const Tensor* input, Tensor* output);

// Float: max(min(x, 6), 0) number-preferring, so NaN gives 6. Int8 (one
// zero point): dequantised, clamped in float, quantised into the output's
// per-tensor parameters. Another type fails "false".
void relu6(const Tensor* input, Tensor* output);

// Softmax along the innermost dimension, one task per row range:
// exp(x − max) divided by the row's sum (a true division). Int8 goes
// through float and the output's per-tensor parameters. A row length of 0
// means no rows. Another type fails "false".
void softmax(const Tensor* input, Tensor* output);

// kActivationLinear copies the input's bytes; relu, relu6 and softmax as
// above. Another value throws std::runtime_error "unknown activation
// function".
void activation(const Tensor* input, Tensor* output, ActivationFunction function);

// As activation on one tensor, except that linear does nothing.
void activation_in_place(Tensor* tensor, ActivationFunction function);

// activation from input 0 into output 0 of an ml::ActivationNode.
void execute_activation(Node* node);

}  // namespace ml::tbb
