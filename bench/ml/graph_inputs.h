// The engine's tensors and convolution layers as the benchmarks and the
// count drivers build them, on the seeded inputs of bench/inputs.h.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "bench/inputs.h"
#include "veltrix/ml/backend/cpu/convolution_2d.h"
#include "veltrix/ml/backend/cpu/depthwise_convolution_2d.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"

namespace bench_graph {

// A tensor of `type` and `shape` in `graph`, zeroed and then filled from
// the front with `values` (none: all zeros); its handle.
template <typename T>
int add_tensor(ml::Graph* graph, ml::TensorType type, const std::vector<int>& shape,
               const std::vector<T>& values, const ml::QuantizationParameters& q) {
  auto tensor = std::make_unique<ml::Tensor>(shape, "", false, false, type, q);
  std::memset(tensor->data(), 0, static_cast<size_t>(tensor->bytes()));
  if (!values.empty()) std::memcpy(tensor->data(), values.data(), values.size() * sizeof(T));
  return graph->add_tensor(std::move(tensor));
}

// The same for float32, unquantised.
inline int add_tensor(ml::Graph* graph, const std::vector<int>& shape,
                      const std::vector<float>& values) {
  return add_tensor(graph, ml::kTensorF32, shape, values, ml::QuantizationParameters{});
}

// One SAME-padded convolution layer: H × W × C in, OC out (OC = C for
// depthwise), a K × K filter of stride S.
struct ConvolutionShape {
  int H, W, C, OC, K, S;
  bool depthwise;
  int out_height() const { return (H + S - 1) / S; }
  int out_width() const { return (W + S - 1) / S; }
  // The weights' shape: [K][K][C][OC], or [1][K][K][C] for depthwise.
  std::vector<int> weight_shape() const {
    return depthwise ? std::vector<int>{1, K, K, C} : std::vector<int>{K, K, C, OC};
  }
  size_t weight_count() const { return static_cast<size_t>(K) * K * C * (depthwise ? 1 : OC); }
};

// A layer's node; connect() gives it its tensors and prepares it.
struct ConvolutionLayer {
  ml::WeightedNode* node;
  bool depthwise;

  void connect(int input, int output, int weights, int bias) const {
    node->set_weight_handle(weights);
    node->set_bias_handle(bias);
    node->inputs() = {input};
    node->outputs() = {output};
    if (depthwise)
      ml::cpu::prepare_depthwise_convolution_2d(node);
    else
      ml::cpu::prepare_convolution_2d(node);
  }

  void run(ml::BackendType type) const {
    if (depthwise)
      ml::cpu::execute_depthwise_convolution_2d(node, type);
    else
      ml::cpu::execute_convolution_2d(node, type);
  }
};

// The node of a layer of `shape` with `activation` in `graph`.
inline ConvolutionLayer add_convolution(ml::Graph* graph, const ConvolutionShape& shape,
                                        ml::ActivationFunction activation) {
  const std::vector<int> stride{shape.S, shape.S};
  if (shape.depthwise)
    return {graph->add_node<ml::DepthwiseConvolution2DNode>(shape.weight_shape(), stride,
                                                            ml::kPaddingSame, 1,
                                                            std::vector<int>{1, 1}, activation, 1),
            true};
  return {graph->add_node<ml::Convolution2DNode>(shape.weight_shape(), stride, ml::kPaddingSame,
                                                 activation, 1),
          false};
}

// A float layer with ReLU on seeded values (input seed 1, weights 2, bias
// 3), prepared; `output` is its output tensor's handle.
inline ConvolutionLayer add_float_convolution(ml::Graph* graph, const ConvolutionShape& shape,
                                              int* output) {
  const int input = add_tensor(
      graph, {1, shape.H, shape.W, shape.C},
      bench::random_floats(static_cast<size_t>(shape.H) * shape.W * shape.C, 1));
  *output = add_tensor(graph, {1, shape.out_height(), shape.out_width(), shape.OC}, {});
  const ConvolutionLayer layer = add_convolution(graph, shape, ml::kActivationRelu);
  const int weights =
      add_tensor(graph, shape.weight_shape(), bench::random_floats(shape.weight_count(), 2));
  const int bias = add_tensor(graph, {shape.OC}, bench::random_floats(shape.OC, 3));
  layer.connect(input, *output, weights, bias);
  return layer;
}

}  // namespace bench_graph
