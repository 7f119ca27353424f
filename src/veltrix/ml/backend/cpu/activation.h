// The single-threaded activation operators of the CPU back end: relu,
// relu6 and softmax over float and int8 tensors, the Activation node, and
// the in-place form the layers with a fused activation use. Input and
// output may be the same tensor; the output must have the input's type and
// element count (checked before anything is written).
#pragma once

#include <memory>

#include "veltrix/ml/node/node.h"

namespace ml {
class Tensor;
}

namespace ml::cpu {

// Scratch of an int8 softmax, made once while preparing its node: a float
// tensor of the input's shape and one of the output's.
class ActivationExtraInfo : public Node::NodeExtraInformation {
 public:
  ActivationExtraInfo(const Tensor* input, const Tensor* output);
  ~ActivationExtraInfo() override;
  Tensor* input() const { return input_.get(); }
  Tensor* output() const { return output_.get(); }

 private:
  std::unique_ptr<Tensor> input_;
  std::unique_ptr<Tensor> output_;
};

// Float: x below 0 becomes 0 (−0.0 and NaN pass). Int8: max(x, z), z the
// input's single zero point as a signed byte; the output keeps the input's
// quantisation. Another type fails "false".
void relu(const Tensor* input, Tensor* output);

// Float: max(min(x, 6), 0) number-preferring, so NaN gives 6. Int8 (one
// zero point z, one scale s): clamped to [z + round(0 ÷ s), z + round(6 ÷
// s)] within −128..127. Another type fails "false".
void relu6(const Tensor* input, Tensor* output);

// Softmax along the innermost dimension, row by row: exp(x − max) over the
// row's sum (max number-preferring, so NaN elements are passed over). Int8
// computes in float through `extra_info`, which must be prepared ("ei"),
// and quantises into the output's per-tensor parameters. A tensor without
// elements is left alone. Another type fails "false".
void softmax(const Tensor* input, Tensor* output, const ActivationExtraInfo* extra_info);

// kActivationLinear copies the input's bytes; relu, relu6 and softmax as
// above. Another value throws std::runtime_error "unknown activation
// function".
void apply_activation(const Tensor* input, Tensor* output, ActivationFunction activation,
                      const ActivationExtraInfo* extra_info);

// As apply_activation on one tensor, except that linear does nothing.
void apply_activation_in_place(Tensor* tensor, ActivationFunction activation,
                               const ActivationExtraInfo* extra_info);

// For a softmax node (an ml::ActivationNode) over an int8 input: attaches a
// fresh ActivationExtraInfo, replacing what the node held. Else nothing.
void activation_prepare(Node* node);

// apply_activation from input 0 into output 0 with the node's function and
// its extra information.
void activation_execute(Node* node);

}  // namespace ml::cpu
