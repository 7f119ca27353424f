// The four node classes that carry a weight and a bias tensor: 2-D
// convolution, depthwise convolution, transposed convolution and dense.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "veltrix/ml/node/node.h"

namespace ml {

// A node with a weight and a bias tensor handle. The constructor creates
// both as placeholders in the graph (kTensorF32, own zero-filled buffer;
// weight first, so it gets the lower handle); the model import then points
// the handles at the model's tensors, and the placeholders stay in the
// graph unread. A zero bias keeps a layer whose model has none correct.
class WeightedNode : public Node {
 public:
  int weight_handle() const { return weight_handle_; }
  int bias_handle() const { return bias_handle_; }
  void set_weight_handle(int handle) { weight_handle_ = handle; }
  // −1 means the layer has no bias.
  void set_bias_handle(int handle) { bias_handle_ = handle; }
  // The tensors of the two handles; a handle of −1 fails the graph's check.
  Tensor* weight() const;
  Tensor* bias() const;

 protected:
  // Handles −1 until create_placeholders runs.
  WeightedNode(Graph* graph, NodeKind kind, const std::vector<int>& shape,
               const std::vector<int>& stride);
  // Adds the two placeholders to the graph and points the handles at them.
  void create_placeholders(const std::vector<int>& weight_shape,
                           const std::vector<int>& bias_shape);

 private:
  int weight_handle_ = -1;
  int bias_handle_ = -1;
};

// CONV_2D. shape() is the kernel [height, width, input channels, output
// channels] (the import rotates the model's order to this); stride() is
// [width, height]. Placeholders: weight of the kernel shape, bias
// [output channels]. A kernel shape of another rank fails a check.
class Convolution2DNode : public WeightedNode {
 public:
  Convolution2DNode(Graph* graph, const std::vector<int>& kernel_shape,
                    const std::vector<int>& stride, Padding padding,
                    ActivationFunction activation, int has_bias, int dilation_w = 1,
                    int dilation_h = 1);

  // One patch-matrix tensor per batch item; the CPU preparation replaces
  // the list whole.
  const std::vector<int>& im2col_handles() const { return im2col_handles_; }
  void set_im2col_handles(std::vector<int> handles) { im2col_handles_ = std::move(handles); }
  // One padded-input tensor per batch item, replaced whole likewise.
  const std::vector<int>& padded_input_handles() const { return padded_input_handles_; }
  void set_padded_input_handles(std::vector<int> handles) {
    padded_input_handles_ = std::move(handles);
  }
  Padding padding() const { return padding_; }
  ActivationFunction activation() const { return activation_; }
  // True when the model operator lists exactly three inputs.
  bool has_bias() const { return has_bias_ != 0; }
  int dilation_w() const { return dilation_w_; }
  int dilation_h() const { return dilation_h_; }

 private:
  std::vector<int> im2col_handles_;
  std::vector<int> padded_input_handles_;
  Padding padding_;
  ActivationFunction activation_;
  uint8_t has_bias_;
  int32_t dilation_w_;
  int32_t dilation_h_;
};

// DEPTHWISE_CONV_2D. shape() is the model's filter [1, height, width,
// channels × multiplier]; stride() is [height, width] (unlike CONV_2D).
// Placeholders: weight [multiplier, shape[0], shape[1], shape[2]], bias
// [1, 1, 1, shape[2]]. A filter shape of another rank fails a check.
class DepthwiseConvolution2DNode : public WeightedNode {
 public:
  DepthwiseConvolution2DNode(Graph* graph, const std::vector<int>& weight_shape,
                             const std::vector<int>& stride, Padding padding,
                             int depth_multiplier, const std::vector<int>& dilation,
                             ActivationFunction activation, int has_bias);

  // The int32 effective-bias tensor of an int8 layer; −1 until the CPU
  // preparation creates it.
  int requantized_bias_handle() const { return requantized_bias_handle_; }
  void set_requantized_bias_handle(int handle) { requantized_bias_handle_ = handle; }
  // One int32 accumulator tensor per batch item; replaced whole.
  const std::vector<int>& accumulator_handles() const { return accumulator_handles_; }
  void set_accumulator_handles(std::vector<int> handles) {
    accumulator_handles_ = std::move(handles);
  }
  Padding padding() const { return padding_; }
  int depth_multiplier() const { return depth_multiplier_; }
  // [height, width]; [1, 1] when the model gives none.
  const std::vector<int>& dilation() const { return dilation_; }
  ActivationFunction activation() const { return activation_; }
  // True when the model operator lists exactly three inputs.
  bool has_bias() const { return has_bias_ != 0; }

 private:
  int requantized_bias_handle_ = -1;
  std::vector<int> accumulator_handles_;
  Padding padding_;
  int32_t depth_multiplier_;
  std::vector<int> dilation_;
  ActivationFunction activation_;
  uint8_t has_bias_;
};

// FULLY_CONNECTED. `weight_shape` is the model's [outputs, inputs]; the
// layer's weight is [inputs, outputs] (the import transposes the model's
// tensor), so the placeholders are weight [inputs, outputs] and bias
// [outputs]. A weight shape of another rank fails a check.
class DenseNode : public WeightedNode {
 public:
  DenseNode(Graph* graph, const std::vector<int>& weight_shape, ActivationFunction activation);

  ActivationFunction activation() const { return activation_; }

 private:
  ActivationFunction activation_;
};

// TRANSPOSE_CONV. shape() is the kernel [height, width, input channels,
// output channels]; stride() is [width, height]. The node's only input is
// the operator's third (the data); the output-shape operand is not kept.
// Placeholders as for Convolution2DNode.
class TransposeConvolution2DNode : public WeightedNode {
 public:
  TransposeConvolution2DNode(Graph* graph, const std::vector<int>& kernel_shape,
                             const std::vector<int>& stride, Padding padding,
                             ActivationFunction activation, int has_bias);

  Padding padding() const { return padding_; }
  ActivationFunction activation() const { return activation_; }
  // True when the model operator lists exactly four inputs.
  bool has_bias() const { return has_bias_ != 0; }

 private:
  Padding padding_;
  ActivationFunction activation_;
  uint8_t has_bias_;
};

}  // namespace ml
