/*
 * Builds the layer nodes that own a weight and a bias, and creates zero-filled tensors for both in
 * the graph. A constructor checks the rank of the shape it was given, derives the two placeholder
 * shapes from it and hands them to the base class, which stores the resulting handles. The tensors
 * are reached through those handles alone, so the accessors look them up on each call and follow a
 * changed handle or a tensor replaced under the same one.
 */
#include "veltrix/ml/node/weighted_nodes.h"

#include <cstring>

#include "veltrix/ml/graph.h"
#include "veltrix/ml/tensor.h"

namespace ml {

namespace {

// A zero-filled kTensorF32 tensor of the graph: a layer whose model has no
// bias must not read whatever the allocator left behind.
int add_placeholder(Graph* graph, const std::vector<int>& shape) {
  const int handle = graph->add_tensor(shape, false);
  Tensor* tensor = graph->tensor(handle);
  // A shape with a zero dimension has no bytes, and the test spares such a tensor the call on a
  // buffer it may not have.
  if (tensor->bytes() > 0) std::memset(tensor->data(), 0, static_cast<size_t>(tensor->bytes()));
  return handle;
}

}  // namespace

WeightedNode::WeightedNode(Graph* graph, NodeKind kind, const std::vector<int>& shape,
                           const std::vector<int>& stride)
    : Node(graph, kind, shape, stride) {}

void WeightedNode::create_placeholders(const std::vector<int>& weight_shape,
                                       const std::vector<int>& bias_shape) {
  weight_handle_ = add_placeholder(graph(), weight_shape);
  bias_handle_ = add_placeholder(graph(), bias_shape);
}

Tensor* WeightedNode::weight() const { return graph()->tensor(weight_handle_); }

Tensor* WeightedNode::bias() const { return graph()->tensor(bias_handle_); }

// Of `has_bias` the lowest bit is kept, so callers have to pass 0 or 1; a 2 would read as no bias.
Convolution2DNode::Convolution2DNode(Graph* graph, const std::vector<int>& kernel_shape,
                                     const std::vector<int>& stride, Padding padding,
                                     ActivationFunction activation, int has_bias,
                                     int dilation_w, int dilation_h)
    : WeightedNode(graph, kNodeConvolution2D, kernel_shape, stride),
      padding_(padding),
      activation_(activation),
      has_bias_(static_cast<uint8_t>(has_bias & 1)),
      dilation_w_(dilation_w),
      dilation_h_(dilation_h) {
  ML_CHECK(kernel_shape.size() == 4);
  // The rank check has to come first, since index 3 is read here. A [3, 3, 16, 32] kernel gives a
  // bias of [32], one value per output channel.
  create_placeholders(kernel_shape, {kernel_shape[3]});
}

DepthwiseConvolution2DNode::DepthwiseConvolution2DNode(
    Graph* graph, const std::vector<int>& weight_shape, const std::vector<int>& stride,
    Padding padding, int depth_multiplier, const std::vector<int>& dilation,
    ActivationFunction activation, int has_bias)
    : WeightedNode(graph, kNodeDepthwiseConvolution2D, weight_shape, stride),
      padding_(padding),
      depth_multiplier_(depth_multiplier),
      dilation_(dilation),
      activation_(activation),
      has_bias_(static_cast<uint8_t>(has_bias & 1)) {
  ML_CHECK(weight_shape.size() == 4);
  create_placeholders({depth_multiplier, weight_shape[0], weight_shape[1], weight_shape[2]},
                      {1, 1, 1, weight_shape[2]});
}

DenseNode::DenseNode(Graph* graph, const std::vector<int>& weight_shape,
                     ActivationFunction activation)
    : WeightedNode(graph, kNodeDense, {}, {}), activation_(activation) {
  ML_CHECK(weight_shape.size() == 2);
  // The model's order is reversed: a [10, 64] shape gives a weight of [64, 10] and a bias of [10].
  create_placeholders({weight_shape[1], weight_shape[0]}, {weight_shape[0]});
}

TransposeConvolution2DNode::TransposeConvolution2DNode(Graph* graph,
                                                       const std::vector<int>& kernel_shape,
                                                       const std::vector<int>& stride,
                                                       Padding padding,
                                                       ActivationFunction activation,
                                                       int has_bias)
    : WeightedNode(graph, kNodeTransposeConvolution2D, kernel_shape, stride),
      padding_(padding),
      activation_(activation),
      has_bias_(static_cast<uint8_t>(has_bias & 1)) {
  ML_CHECK(kernel_shape.size() == 4);
  create_placeholders(kernel_shape, {kernel_shape[3]});
}

}  // namespace ml
