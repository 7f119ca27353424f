#include "veltrix/ml/node/node.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "veltrix/ml/graph.h"
#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/if_node.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/node/while_node.h"

namespace {

using ml_test::expect_check;

// The numbers the model parser and both back ends switch on.
TEST(NodeTest, KindAndValueNumbersAreFixed) {
  const struct {
    int value;
    int expected;
  } cases[] = {
      {ml::kNodeActivation, 1},         {ml::kNodeBatchNormalization, 5},
      {ml::kNodeFlatten, 16},           {ml::kNodeGELU, 18},
      {ml::kNodeMaximumPooling2D, 25},  {ml::kNodeRelu, 32},
      {ml::kNodeRelu6, 33},             {ml::kNodeResizeBilinear, 35},
      {ml::kNodeResizeNearestNeighbor, 36}, {ml::kNodeRsqrt, 37},
      {ml::kNodeWhile, 45},             {ml::kNodeZeroPadding, 46},
      {ml::kActivationLinear, 1},       {ml::kActivationSoftmax, 4},
      {ml::kPaddingSame, 0},            {ml::kPaddingValid, 1},
      {ml::kLogicalAnd, 1},             {ml::kLogicalNot, 2},
      {ml::kLogicalOr, 3},              {ml::kReduceAll, 1},
      {ml::kReduceAny, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
}

TEST(NodeTest, WeightedNodesCreateZeroFilledPlaceholders) {
  ml_test::TestNetwork net;
  ml::Graph* graph = net.graph;
  const struct {
    ml::WeightedNode* node;
    std::vector<int> weight;
    std::vector<int> bias;
  } cases[] = {
      {graph->add_node<ml::Convolution2DNode>(std::vector<int>{3, 3, 4, 8},
                                              std::vector<int>{2, 1}, ml::kPaddingSame,
                                              ml::kActivationRelu, 1),
       {3, 3, 4, 8},
       {8}},
      // The depthwise placeholders take the filter's dimensions 0 to 2.
      {graph->add_node<ml::DepthwiseConvolution2DNode>(
           std::vector<int>{1, 3, 5, 8}, std::vector<int>{1, 2}, ml::kPaddingValid, 2,
           std::vector<int>{1, 1}, ml::kActivationLinear, 0),
       {2, 1, 3, 5},
       {1, 1, 1, 5}},
      // The model's [outputs, inputs] becomes the layer's [inputs, outputs].
      {graph->add_node<ml::DenseNode>(std::vector<int>{10, 20}, ml::kActivationRelu6),
       {20, 10},
       {10}},
      {graph->add_node<ml::TransposeConvolution2DNode>(std::vector<int>{2, 2, 6, 3},
                                                       std::vector<int>{2, 2}, ml::kPaddingSame,
                                                       ml::kActivationLinear, 1),
       {2, 2, 6, 3},
       {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node->kind());
    EXPECT_EQ(c.node->bias_handle(), c.node->weight_handle() + 1);
    for (const auto& [tensor, shape] :
         {std::pair{c.node->weight(), c.weight}, std::pair{c.node->bias(), c.bias}}) {
      EXPECT_EQ(tensor->shape(), shape);
      EXPECT_EQ(tensor->type(), ml::kTensorF32);
      EXPECT_FALSE(tensor->is_constant());
      EXPECT_FALSE(tensor->aux_flag());
      ASSERT_EQ(tensor->memory_type(), ml::kMemoryOwned);
      const float* values = tensor->data<float>();
      for (int32_t i = 0; i < tensor->elements(); ++i) ASSERT_EQ(values[i], 0.0f) << i;
    }
  }
}

TEST(NodeTest, WeightedNodesKeepTheirAttributes) {
  ml_test::TestNetwork net;
  auto* conv = net.graph->add_node<ml::Convolution2DNode>(
      std::vector<int>{3, 3, 4, 8}, std::vector<int>{2, 1}, ml::kPaddingValid,
      ml::kActivationRelu6, 2);
  EXPECT_EQ(conv->kind(), ml::kNodeConvolution2D);
  EXPECT_EQ(conv->shape(), (std::vector<int>{3, 3, 4, 8}));
  EXPECT_EQ(conv->stride(), (std::vector<int>{2, 1}));
  EXPECT_EQ(conv->padding(), ml::kPaddingValid);
  EXPECT_EQ(conv->activation(), ml::kActivationRelu6);
  EXPECT_FALSE(conv->has_bias());  // 2 masked to its lowest bit
  EXPECT_EQ(conv->dilation_w(), 1);
  EXPECT_EQ(conv->dilation_h(), 1);
  EXPECT_TRUE(conv->im2col_handles().empty());
  EXPECT_TRUE(conv->padded_input_handles().empty());

  auto* depthwise = net.graph->add_node<ml::DepthwiseConvolution2DNode>(
      std::vector<int>{1, 3, 3, 16}, std::vector<int>{1, 2}, ml::kPaddingSame, 4,
      std::vector<int>{2, 3}, ml::kActivationRelu, 3);
  EXPECT_EQ(depthwise->stride(), (std::vector<int>{1, 2}));
  EXPECT_EQ(depthwise->depth_multiplier(), 4);
  EXPECT_EQ(depthwise->dilation(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(depthwise->has_bias());
  EXPECT_EQ(depthwise->requantized_bias_handle(), -1);
  EXPECT_TRUE(depthwise->accumulator_handles().empty());

  // A dense layer without a model bias: the handle −1 names no tensor.
  auto* dense = net.graph->add_node<ml::DenseNode>(std::vector<int>{4, 2}, ml::kActivationLinear);
  dense->set_bias_handle(-1);
  expect_check([&] { dense->bias(); }, "graph.cc",
               "handle >= 0 && static_cast<size_t>(handle) < tensors_.size()");

  // Max pooling is a plain node with its window and strides.
  auto* pool = net.graph->add_node<ml::Node>(ml::kNodeMaximumPooling2D, std::vector<int>{3, 2},
                                             std::vector<int>{1, 2});
  EXPECT_EQ(pool->shape(), (std::vector<int>{3, 2}));
  EXPECT_EQ(pool->stride(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(pool->lookup_table().empty());
  EXPECT_EQ(pool->extra_info(), nullptr);
}

TEST(NodeTest, WeightedNodesRefuseShapesTheyCannotIndex) {
  ml_test::TestNetwork net;
  ml::Graph* graph = net.graph;
  expect_check(
      [&] {
        graph->add_node<ml::Convolution2DNode>(std::vector<int>{3, 3}, std::vector<int>{1, 1},
                                               ml::kPaddingSame, ml::kActivationLinear, 0);
      },
      "node/weighted_nodes.cc", "kernel_shape.size() == 4");
  expect_check(
      [&] { graph->add_node<ml::DenseNode>(std::vector<int>{}, ml::kActivationLinear); },
      "node/weighted_nodes.cc", "weight_shape.size() == 2");
  expect_check(
      [&] {
        graph->add_node<ml::DepthwiseConvolution2DNode>(
            std::vector<int>{3}, std::vector<int>{1, 1}, ml::kPaddingSame, 1,
            std::vector<int>{1, 1}, ml::kActivationLinear, 0);
      },
      "node/weighted_nodes.cc", "weight_shape.size() == 4");
  EXPECT_TRUE(graph->nodes().empty());
}

TEST(NodeTest, FlagsAreMaskedToTheirLowestBit) {
  ml_test::TestNetwork net;
  ml::Graph* graph = net.graph;
  for (int flag : {0, 1, 2, 3, -1}) {
    SCOPED_TRACE(flag);
    const bool expected = (flag & 1) != 0;
    auto* matmul = graph->add_node<ml::BatchMatMulNode>(std::vector<int>{}, std::vector<int>{},
                                                        flag, flag);
    EXPECT_EQ(matmul->adj_x(), expected);
    EXPECT_EQ(matmul->adj_y(), expected);
    auto* cumsum = graph->add_node<ml::CumsumNode>(flag, flag);
    EXPECT_EQ(cumsum->exclusive(), expected);
    EXPECT_EQ(cumsum->reversible(), expected);
    EXPECT_EQ(graph->add_node<ml::GELUNode>(flag)->approximate(), expected);
    EXPECT_EQ(graph->add_node<ml::MeanNode>(flag)->keep_dims(), expected);
    EXPECT_EQ(graph->add_node<ml::ReduceNode>(ml::kReduceAny, flag)->keep_dims(), expected);
    auto* resize = graph->add_node<ml::NearestNeighborNode>(flag, flag);
    EXPECT_EQ(resize->kind(), ml::kNodeResizeNearestNeighbor);
    EXPECT_EQ(resize->align_corners(), expected);
    EXPECT_EQ(resize->half_pixel_centers(), expected);
    EXPECT_EQ(graph->add_node<ml::BilinearNode>(flag, 0)->align_corners(), expected);
    auto* slice = graph->add_node<ml::StridedSliceNode>(1, 2, 4, 8, 16, flag);
    EXPECT_EQ(slice->offset(), expected);
    EXPECT_EQ(slice->ellipsis_mask(), 4);  // masks are kept whole
    EXPECT_EQ(slice->shrink_axis_mask(), 16);
  }
}

TEST(NodeTest, ScratchHandleOnlyForATransposedOperand) {
  ml_test::TestNetwork net;
  auto* matmul = net.graph->add_node<ml::BatchMatMulNode>(std::vector<int>{2, 3},
                                                          std::vector<int>{3, 2}, 1, 0);
  EXPECT_EQ(matmul->transposed_x_handle(), -1);
  EXPECT_EQ(matmul->transposed_y_handle(), -1);
  matmul->set_transposed_x_handle(7);
  EXPECT_EQ(matmul->transposed_x_handle(), 7);
  expect_check([&] { matmul->set_transposed_y_handle(8); }, "node/parameter_nodes.cc",
               "adj_y_ == true");
  EXPECT_EQ(matmul->transposed_y_handle(), -1);
}

TEST(NodeTest, ControlFlowNodesLookTheirGraphsUpInTheNetwork) {
  ml_test::TestNetwork net;
  ml::Graph* then_graph = net.network->add_graph("then");
  ml::Graph* else_graph = net.network->add_graph("else");
  auto* branch = net.graph->add_node<ml::IfNode>(1, 2);
  EXPECT_EQ(branch->then_graph(), then_graph);
  EXPECT_EQ(branch->else_graph(), else_graph);
  auto* loop = net.graph->add_node<ml::WhileNode>(2, 3);
  EXPECT_EQ(loop->body_graph(), else_graph);
  EXPECT_EQ(loop->body_graph_index(), 2);
  expect_check([&] { loop->cond_graph(); }, "network.h", "index < graphs_.size()");
  auto* negative = net.graph->add_node<ml::IfNode>(-1, 0);
  expect_check([&] { negative->then_graph(); }, "network.h", "index < graphs_.size()");
}

TEST(NodeTest, SwapBodyTensorsExchangesInputAndOutputData) {
  ml_test::TestNetwork net;
  ml::Graph* body = net.network->add_graph("body");
  std::vector<int> handles;
  std::vector<void*> data;
  for (int i = 0; i < 4; ++i) {
    handles.push_back(body->add_tensor({2}, false));
    data.push_back(body->tensor(handles[i])->data());
  }
  body->set_input_handles({handles[0], handles[1]});
  body->set_output_handles({handles[2], handles[3]});
  auto* loop = net.graph->add_node<ml::WhileNode>(1, 0);
  loop->swap_body_tensors();
  EXPECT_EQ(body->tensor(handles[0])->data(), data[2]);
  EXPECT_EQ(body->tensor(handles[1])->data(), data[3]);
  EXPECT_EQ(body->tensor(handles[2])->data(), data[0]);
  EXPECT_EQ(body->tensor(handles[3])->data(), data[1]);

  body->set_input_handles({handles[0], handles[1], handles[2]});
  body->set_output_handles({handles[0], handles[1]});
  expect_check([&] { loop->swap_body_tensors(); }, "node/while_node.cc",
               "outputs.size() == num_tensors");
}

TEST(NodeTest, InputsOutputsAndDowncastsResolveThroughTheGraph) {
  ml_test::TestNetwork net;
  const int a = net.graph->add_tensor({1}, false);
  const int b = net.graph->add_tensor({1}, false);
  auto* activation = net.graph->add_node<ml::ActivationNode>(ml::kActivationSoftmax);
  activation->inputs() = {a};
  activation->outputs() = {b};
  EXPECT_EQ(activation->input(0), net.graph->tensor(a));
  EXPECT_EQ(activation->output(0), net.graph->tensor(b));

  ml::Node* node = activation;
  EXPECT_EQ(ml::node_as<ml::ActivationNode>(node)->activation(), ml::kActivationSoftmax);
  expect_check([&] { ml::node_as<ml::GELUNode>(node); }, "node/node.h", "cast != nullptr");

  auto* relu = net.graph->add_node<ml::ReluNode>(0.5f, 6.0f, 0.1f);
  EXPECT_EQ(relu->kind(), ml::kNodeRelu);
  EXPECT_EQ(relu->negative_slope(), 0.1f);
  auto* norm = net.graph->add_node<ml::BatchNormalizationNode>(1, 2, 3, 4, 1e-3f);
  EXPECT_EQ(norm->kind(), ml::kNodeBatchNormalization);
  EXPECT_EQ(norm->variance_handle(), 4);
}

}  // namespace
