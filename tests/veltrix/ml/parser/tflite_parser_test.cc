/*
 * Small TensorFlow Lite models are built in memory with ModelWriter, serialised by finish() and
 * handed to ml::parse_tflite, and the resulting network is compared with what the model described.
 * Failures come in two kinds that the tests keep apart: a model the importer refuses raises
 * std::runtime_error and goes through expect_refused, while a broken engine condition raises
 * ml::CheckException and goes through expect_check. Handles in the network equal the order in
 * which tensors were added to the writer, so the literal handle numbers in the tests depend on
 * that order. A few tests go further and execute the network, which takes a CPU back end, an
 * Interpreter, prepare() and then run(). One last test imports a real model file when the build
 * names one.
 */
#include "veltrix/ml/parser/tflite_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/datagen/tflite/model_writer.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/node/weighted_nodes.h"

namespace {

using ml_test::expect_check;
using tflite_datagen::ModelWriter;
using tflite_datagen::options;

constexpr const char* kParser = "parser/tflite_parser.cc";

// The serialised bytes die when this function returns, so the tests that read constants from the
// returned network also rely on it not pointing into the caller's buffer.
std::shared_ptr<ml::Network> parse(const ModelWriter& writer) {
  const std::vector<uint8_t> bytes = writer.finish();
  return ml::parse_tflite(bytes.data(), bytes.size());
}

// Expects parsing to throw std::runtime_error whose text contains `text`.
void expect_refused(const ModelWriter& writer, const std::string& text) {
  // The CheckException handler stands first so that a failed engine check is reported as the wrong
  // kind of failure. Placed second, it would be missed if that type were also a
  // std::runtime_error. Any other exception type leaves the helper and fails the calling test.
  try {
    parse(writer);
    ADD_FAILURE() << "model imported; expected " << text;
  } catch (const ml::CheckException& failure) {
    ADD_FAILURE() << "check failed instead: " << failure.what();
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find(text), std::string::npos) << failure.what();
  }
}

// Each value equals its index, so a moved element reveals where it came from. The counts used here
// stay far below 2^24, so each integer is exact as a float and can be compared with ==.
std::vector<float> iota_floats(int count) {
  std::vector<float> values(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i);
  return values;
}

// One ADD of two [2, 3] floats: the smallest complete model.
ModelWriter add_model() {
  // The tests count on this order: a, b and out become tensors 0, 1 and 2, and the data of b lands
  // in buffer 1. Adding a tensor in front shifts the handles they expect and the entries they
  // corrupt.
  ModelWriter writer;
  const int a = writer.add_tensor({2, 3}, tflite::TensorType_FLOAT32, "a");
  const int b = writer.add_constant<float>({2, 3}, tflite::TensorType_FLOAT32, iota_floats(6), "b");
  const int out = writer.add_tensor({2, 3}, tflite::TensorType_FLOAT32, "out");
  writer.add_operator(0, {a, b}, {out});
  writer.set_inputs({a});
  writer.set_outputs({out});
  return writer;
}

// One CONV_2D of an [8, 3, 3, 4] filter holding 0, 1, 2, ...
ModelWriter conv_model(tflite::TensorType filter_type, bool with_data = true) {
  ModelWriter writer;
  const int input = writer.add_tensor({1, 5, 5, 4});
  int filter;
  // A tensor without constant data, for the case where the importer looks for filter values and
  // finds none.
  if (!with_data) {
    filter = writer.add_tensor({8, 3, 3, 4}, filter_type, "filter");
  } else if (filter_type == tflite::TensorType_INT8) {
    // The filter has 288 elements, more than int8 can count, so the values restart at every 100.
    // With scale 0.5 and zero point 2 a stored 3 stands for 0.5 × (3 − 2) = 0.5.
    std::vector<int8_t> values(8 * 3 * 3 * 4);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int8_t>(i % 100);
    filter = writer.add_constant<int8_t>({8, 3, 3, 4}, filter_type, values, "filter");
    writer.quantize(filter, {0.5f}, {2});
  } else {
    // This branch also serves TensorType_INT32: floats and int32 both take 4 bytes, so the data
    // has the right length and the element type is the only thing left to object to.
    filter = writer.add_constant<float>({8, 3, 3, 4}, filter_type, iota_floats(8 * 36), "filter");
  }
  // One bias value for each of the 8 output channels, which is the first dimension of the model's
  // filter.
  const int bias = writer.add_constant<float>({8}, tflite::TensorType_FLOAT32, iota_floats(8));
  const int out = writer.add_tensor({1, 3, 3, 8});
  writer.add_operator(3, {input, filter, bias}, {out},
                      options<tflite::Conv2DOptionsT>([](auto& o) {
                        o.padding = tflite::Padding_VALID;
                        o.stride_w = 1;
                        o.stride_h = 2;
                        o.fused_activation_function = tflite::ActivationFunctionType_RELU6;
                      }));
  writer.set_inputs({input});
  writer.set_outputs({out});
  return writer;
}

// One FULLY_CONNECTED of a [10, 20] weight holding 0, 1, 2, ...
ModelWriter dense_model(tflite::TensorType weight_type = tflite::TensorType_FLOAT32,
                        bool hybrid = false) {
  ModelWriter writer;
  const int input = writer.add_tensor({1, 20});
  int weight;
  if (weight_type == tflite::TensorType_INT8) {
    // 200 elements that restart at every 50 stay inside the int8 range. With scale 0.25 and zero
    // point 0 a stored 43 stands for 10.75.
    std::vector<int8_t> values(200);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int8_t>(i % 50);
    weight = writer.add_constant<int8_t>({10, 20}, weight_type, values);
    writer.quantize(weight, {0.25f}, {0});
  } else {
    weight = writer.add_constant<float>({10, 20}, weight_type, iota_floats(200));
  }
  const int out = writer.add_tensor({1, 10});
  // The −1 is the format's mark for an omitted optional input, here the bias. No graph inputs or
  // outputs are declared, and the import has to accept that.
  writer.add_operator(9, {input, weight, -1}, {out},
                      options<tflite::FullyConnectedOptionsT>(
                          [hybrid](auto& o) { o.asymmetric_quantize_inputs = hybrid; }));
  return writer;
}

TEST(TfliteParser, ImportsTensorsHandlesAndConstants) {
  auto network = parse(add_model());
  ASSERT_EQ(network->graphs().size(), 1u);
  // Handles are the model's tensor indices: a is 0, b is 1 and out is 2, whether reached through
  // the input list, the output list or the name.
  ml::Graph* graph = network->graph(0);
  EXPECT_EQ(graph->name(), "main");
  EXPECT_EQ(graph->input_handles(), std::vector<int>{0});
  EXPECT_EQ(graph->output_handles(), std::vector<int>{2});
  EXPECT_EQ(graph->handle("b"), 1);
  const ml::Tensor* b = graph->tensor(1);
  EXPECT_TRUE(b->is_constant());
  EXPECT_EQ(std::vector<float>(b->data<float>(), b->data<float>() + 6), iota_floats(6));
  EXPECT_FALSE(graph->tensor(0)->is_constant());
  ASSERT_EQ(graph->nodes().size(), 1u);
  EXPECT_EQ(graph->nodes()[0]->kind(), ml::kNodeAdd);
  EXPECT_EQ(graph->nodes()[0]->inputs(), (std::vector<int>{0, 1}));
  // Parsing alone leaves the network unready; the face-detection test sees is_ready() turn true
  // after Interpreter::prepare().
  EXPECT_FALSE(network->is_ready());
}

TEST(TfliteParser, ScalarTensorImportsAsOneElement) {
  // A model tensor with an empty shape has one element, and the engine represents it as shape {1}
  // instead of keeping zero dimensions.
  ModelWriter writer;
  const int scalar = writer.add_constant<float>({}, tflite::TensorType_FLOAT32, {7.0f});
  const int out = writer.add_tensor({}, tflite::TensorType_FLOAT32);
  writer.add_operator(76, {scalar}, {out});
  auto network = parse(writer);
  EXPECT_EQ(network->graph(0)->tensor(0)->shape(), std::vector<int>{1});
  EXPECT_EQ(network->graph(0)->tensor(0)->elements(), 1);
  EXPECT_EQ(network->graph(0)->tensor(0)->data<float>()[0], 7.0f);
}

TEST(TfliteParser, MapsTheFiveTensorTypesAndRefusesOthers) {
  const std::map<tflite::TensorType, ml::TensorType> supported = {
      {tflite::TensorType_FLOAT32, ml::kTensorF32}, {tflite::TensorType_INT32, ml::kTensorI32},
      {tflite::TensorType_UINT8, ml::kTensorU8},    {tflite::TensorType_BOOL, ml::kTensorB},
      {tflite::TensorType_INT8, ml::kTensorI8}};
  for (const auto& [model_type, engine_type] : supported) {
    // A model with one tensor and no operators is enough, because tensor types are mapped even
    // when nothing uses the tensor.
    ModelWriter writer;
    writer.add_tensor({2}, model_type);
    EXPECT_EQ(parse(writer)->graph(0)->tensor(0)->type(), engine_type) << model_type;
  }
  // The supported types hold enum values 0, 2, 3, 6 and 9. These are the remaining values up to
  // 11, plus 99 and −3, which lie outside the enum and must be refused in the same way.
  for (int value : {1, 4, 5, 7, 8, 10, 11, 99, -3}) {
    ModelWriter writer;
    writer.add_tensor({2}, static_cast<tflite::TensorType>(value));
    expect_refused(writer, "Unsupported tensor type");
  }
}

TEST(TfliteParser, OperatorCodeIsTheLargerOfTheTwoFields) {
  // The older field is one byte wide, so newer models write 127 there and put the real code in
  // builtin_code. The larger of 127 and 150 is 150, which is GELU.
  ModelWriter writer = add_model();
  writer.model().operator_codes[0]->deprecated_builtin_code = 127;
  writer.model().operator_codes[0]->builtin_code = 150;
  EXPECT_EQ(parse(writer)->graph(0)->nodes()[0]->kind(), ml::kNodeGELU);

  // Older models leave builtin_code at 0, so the larger value comes from the deprecated field: 22,
  // which is RESHAPE.
  ModelWriter old_style = add_model();
  old_style.model().operator_codes[0]->deprecated_builtin_code = 22;
  old_style.model().operator_codes[0]->builtin_code = 0;
  EXPECT_EQ(parse(old_style)->graph(0)->nodes()[0]->kind(), ml::kNodeReshape);
}

TEST(TfliteParser, UnsupportedOperatorLogsItsCodeAndFails) {
  ModelWriter writer = add_model();
  writer.model().operator_codes[0]->deprecated_builtin_code = 28;
  writer.model().operator_codes[0]->builtin_code = 28;
  const std::vector<uint8_t> bytes = writer.finish();
  // The operator number is written to stderr and not to the exception text, so the stream has to
  // be captured around the call.
  testing::internal::CaptureStderr();
  // This stays empty if nothing is thrown, which makes the last expectation fail, so a successful
  // import cannot pass unnoticed.
  std::string what;
  try {
    ml::parse_tflite(bytes.data(), bytes.size());
  } catch (const ml::CheckException& failure) {
    what = failure.what();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Unsupported TensorFlow Lite operator 28"), std::string::npos) << log;
  EXPECT_NE(what.find(" false check failed"), std::string::npos) << what;
}

TEST(TfliteParser, ModelWithoutSubgraphsFails) {
  ModelWriter writer;
  // The writer starts out with a subgraph of its own, so it has to be removed to get a model with
  // none.
  writer.model().subgraphs.clear();
  expect_check([&] { parse(writer); }, kParser, "num_graphs > 0");
}

TEST(TfliteParser, ConvolutionFilterIsReorderedToHwio) {
  auto network = parse(conv_model(tflite::TensorType_FLOAT32));
  auto* node = dynamic_cast<ml::Convolution2DNode*>(network->graph(0)->nodes()[0].get());
  ASSERT_NE(node, nullptr);
  // The model stores the filter as [output, height, width, input]; the node reports [height,
  // width, input, output], so {8, 3, 3, 4} turns into {3, 3, 4, 8}.
  EXPECT_EQ(node->shape(), (std::vector<int>{3, 3, 4, 8}));
  EXPECT_EQ(node->stride(), (std::vector<int>{1, 2}));
  EXPECT_EQ(node->padding(), ml::kPaddingValid);
  EXPECT_EQ(node->activation(), ml::kActivationRelu6);
  EXPECT_TRUE(node->has_bias());
  // The operator had three inputs, but the node lists only the image as an input. Filter and bias
  // are reached through their own handles, which are still the model's tensor indices 1 and 2.
  EXPECT_EQ(node->inputs(), std::vector<int>{0});
  EXPECT_EQ(node->outputs(), std::vector<int>{3});
  EXPECT_EQ(node->weight_handle(), 1);
  EXPECT_EQ(node->bias_handle(), 2);
  const ml::Tensor* filter = node->weight();
  EXPECT_EQ(filter->shape(), (std::vector<int>{3, 3, 4, 8}));
  EXPECT_EQ(filter->name(), "filter");
  // Model element (o=5, h=1, w=2, i=3) sits at ((1×3+2)×4+3)×8+5.
  const int model_index = ((5 * 3 + 1) * 3 + 2) * 4 + 3;
  // With these numbers model_index is 203 and the reordered position is 189, so element 189 must
  // hold 203. The four coordinates 5, 1, 2 and 3 all differ, which helps expose swapped axes.
  EXPECT_EQ(filter->data<float>()[((1 * 3 + 2) * 4 + 3) * 8 + 5], static_cast<float>(model_index));
}

TEST(TfliteParser, Int8FilterOfAFloatConvolutionIsDequantised) {
  auto network = parse(conv_model(tflite::TensorType_INT8));
  const ml::Tensor* filter =
      dynamic_cast<ml::Convolution2DNode*>(network->graph(0)->nodes()[0].get())->weight();
  // The weight must have become a plain float tensor, with no scale left behind that would
  // describe it as quantised.
  EXPECT_EQ(filter->type(), ml::kTensorF32);
  EXPECT_TRUE(filter->quantization().scale.empty());
  const int model_index = ((5 * 3 + 1) * 3 + 2) * 4 + 3;
  // Model element 203 was stored as 203 % 100 = 3, so the expected float is 0.5 × (3 − 2) = 0.5,
  // found at the reordered position 189.
  EXPECT_EQ(filter->data<float>()[((1 * 3 + 2) * 4 + 3) * 8 + 5],
            0.5f * static_cast<float>(model_index % 100 - 2));
}

TEST(TfliteParser, DenseWeightIsTransposed) {
  auto network = parse(dense_model());
  auto* node = dynamic_cast<ml::DenseNode*>(network->graph(0)->nodes()[0].get());
  ASSERT_NE(node, nullptr);
  // The omitted bias, −1 in the model, is also −1 on the node.
  EXPECT_EQ(node->bias_handle(), -1);
  const ml::Tensor* weight = node->weight();
  EXPECT_EQ(weight->shape(), (std::vector<int>{20, 10}));
  // Every element is checked: model position o × 20 + k moves to k × 10 + o. For o = 2 and k = 3,
  // the value 43 must sit at index 32. ASSERT stops at the first mismatch instead of printing up
  // to 200.
  for (int o = 0; o < 10; ++o)
    for (int k = 0; k < 20; ++k)
      ASSERT_EQ(weight->data<float>()[k * 10 + o], static_cast<float>(o * 20 + k));
}

TEST(TfliteParser, HybridDenseDequantisesItsWeight) {
  // An int8 weight together with asymmetric_quantize_inputs makes the layer hybrid: the
  // activations are floats and only the weight is quantised.
  auto network = parse(dense_model(tflite::TensorType_INT8, true));
  const ml::Tensor* weight =
      dynamic_cast<ml::DenseNode*>(network->graph(0)->nodes()[0].get())->weight();
  EXPECT_EQ(weight->type(), ml::kTensorF32);
  // Row 2, column 3 of the model holds 43 % 50 = 43, so index 32 of the transposed weight must be
  // 0.25 × 43 = 10.75.
  EXPECT_EQ(weight->data<float>()[3 * 10 + 2], 0.25f * static_cast<float>((2 * 20 + 3) % 50));
}

TEST(TfliteParser, OptionsReachTheNodes) {
  ModelWriter writer;
  const int x = writer.add_tensor({1, 4, 4, 2});
  const int y = writer.add_tensor({1, 2, 2, 2});
  const int axes = writer.add_constant<int32_t>({2}, tflite::TensorType_INT32, {1, 2});
  const int mean = writer.add_tensor({1, 2});
  const int w = writer.add_constant<float>({1, 3, 3, 2}, tflite::TensorType_FLOAT32, iota_floats(18));
  const int z = writer.add_tensor({1, 2, 2, 2});
  // Height and width of the window differ on purpose, since a swapped pair would give {3, 2}
  // instead of the expected {2, 3}.
  writer.add_operator(17, {x}, {y}, options<tflite::Pool2DOptionsT>([](auto& o) {
                        o.padding = tflite::Padding_VALID;
                        o.filter_height = 2;
                        o.filter_width = 3;
                        o.stride_h = 2;
                        o.stride_w = 2;
                      }));
  writer.add_operator(40, {y, axes}, {mean});  // MEAN without options
  writer.add_operator(4, {x, w, -1}, {z}, options<tflite::DepthwiseConv2DOptionsT>([](auto& o) {
                        o.stride_h = 2;
                        o.stride_w = 1;
                        o.depth_multiplier = 1;
                        o.dilation_h_factor = 3;
                      }));
  auto network = parse(writer);
  const auto& nodes = network->graph(0)->nodes();
  EXPECT_EQ(nodes[0]->shape(), (std::vector<int>{2, 3}));
  EXPECT_EQ(nodes[0]->stride(), (std::vector<int>{2, 2}));
  auto* mean_node = dynamic_cast<ml::MeanNode*>(nodes[1].get());
  ASSERT_NE(mean_node, nullptr);
  // An operator that carries no options must fall back to the format's default, which for
  // keep_dims is false.
  EXPECT_FALSE(mean_node->keep_dims());
  auto* depthwise = dynamic_cast<ml::DepthwiseConvolution2DNode*>(nodes[2].get());
  ASSERT_NE(depthwise, nullptr);
  // On this node the height comes first: stride_h 2 and stride_w 1 give {2, 1}. The dilation width
  // was not set and takes its default of 1, giving {3, 1}.
  EXPECT_EQ(depthwise->stride(), (std::vector<int>{2, 1}));
  EXPECT_EQ(depthwise->dilation(), (std::vector<int>{3, 1}));
  // Unlike the filter of a plain convolution, the depthwise filter keeps the model's [1, height,
  // width, channels] order.
  EXPECT_EQ(depthwise->shape(), (std::vector<int>{1, 3, 3, 2}));
  EXPECT_EQ(depthwise->bias_handle(), -1);
  EXPECT_FALSE(depthwise->has_bias());
}

// RESIZE_BILINEAR of a [1, 1, 2, 1] row {0, 6} to width 4 under each
// source mapping, imported and run on the CPU back end.
TEST(TfliteParser, BilinearResizeMapsAsTheFormatDefines) {
  struct Case {
    const char* name;
    bool align_corners, half_pixel;
    std::vector<float> expected;
  };
  // The input row is {0, 6}, so each expected value is 6 times the clamped source position.
  // Half-pixel output 1 reads position 0.25 and gives 1.5; align-corners output 2 reads position
  // 2/3 and gives 4.
  const std::vector<Case> cases = {
      // Scale in / out = 0.5: positions 0, 0.5, 1, 1.5 (clamped to 1).
      {"plain", false, false, {0, 3, 6, 6}},
      // Scale (in − 1) / (out − 1) = 1/3: the corners coincide.
      {"align corners", true, false, {0, 2, 4, 6}},
      // Positions (o + 0.5) × 0.5 − 0.5: −0.25 (clamped to 0), 0.25, 0.75, 1.25.
      {"half-pixel centres", false, true, {0, 1.5f, 4.5f, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelWriter writer;
    const int in = writer.add_tensor({1, 1, 2, 1});
    // The size operand is {height, width}, so the height stays 1 and only the width is
    // interpolated.
    const int size = writer.add_constant<int32_t>({2}, tflite::TensorType_INT32, {1, 4});
    const int out = writer.add_tensor({1, 1, 4, 1});
    writer.add_operator(23, {in, size}, {out},
                        options<tflite::ResizeBilinearOptionsT>([&c](auto& o) {
                          o.align_corners = c.align_corners;
                          o.half_pixel_centers = c.half_pixel;
                        }));
    writer.set_inputs({in});
    writer.set_outputs({out});
    auto network = parse(writer);
    auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
    // The order matters: the interpreter needs the parsed network and its back end, prepare()
    // comes before the input is filled, and the output is read only after run().
    ml::Interpreter interpreter(network, backend);
    interpreter.prepare();
    float* input = network->input(0, 0)->data<float>();
    input[0] = 0.0f;
    input[1] = 6.0f;
    interpreter.run(nullptr);
    const float* result = network->output(0, 0)->data<float>();
    // The scale 1/3 has no exact float, so a small error is allowed. Near 4 neighbouring floats
    // are about 4.8e-7 apart, which leaves room for roughly two steps.
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR(result[i], c.expected[i], 1e-6f) << "element " << i;
  }
}

// Each engine check of the import, by its condition text.
TEST(TfliteParser, ImportChecksFailByCondition) {
  // Cases are told apart by the source text of the failing condition, so rewording a check in the
  // parser means updating its row here. Each model must also satisfy the checks that come earlier,
  // or a different condition fails first.
  struct Case {
    const char* name;
    std::function<ModelWriter()> build;
    const char* condition;
  };
  const std::vector<Case> cases = {
      {"while in/out mismatch",
       [] {
         ModelWriter writer;
         const int a = writer.add_tensor({1});
         // One input and two outputs break the rule that a loop carries the same number of values
         // in and out. Graph 1 is added below, so both indices name an existing graph and the
         // count is what fails.
         writer.add_operator(119, {a}, {a, a}, options<tflite::WhileOptionsT>([](auto& o) {
                               o.cond_subgraph_index = 1;
                               o.body_subgraph_index = 1;
                             }));
         writer.add_subgraph("body");
         return writer;
       },
       "op->outputs()->size() == op->inputs()->size()"},
      {"batch matmul with three inputs",
       [] {
         ModelWriter writer;
         const int a = writer.add_tensor({2, 2});
         writer.add_operator(126, {a, a, a}, {a});
         return writer;
       },
       "inputs->size() == 2"},
      {"hybrid batch matmul with an int8 output",
       [] {
         ModelWriter writer;
         const int a = writer.add_tensor({2, 2});
         const int b = writer.add_constant<int8_t>({2, 2}, tflite::TensorType_INT8, {1, 2, 3, 4});
         writer.quantize(b, {1.0f}, {0});
         // The operands form a proper hybrid pair, a float and an int8 constant, so only the int8
         // output breaks the rule that a hybrid product yields floats.
         const int out = writer.add_tensor({2, 2}, tflite::TensorType_INT8);
         writer.add_operator(126, {a, b}, {out}, options<tflite::BatchMatMulOptionsT>([](auto& o) {
                               o.asymmetric_quantize_inputs = true;
                             }));
         return writer;
       },
       "node->output(0)->type() == kTensorF32"},
      {"hybrid batch matmul of two floats",
       [] {
         ModelWriter writer;
         const int a = writer.add_tensor({2, 2});
         // The option asks for the hybrid form, but neither operand is int8, so there is no
         // quantised side to convert.
         writer.add_operator(126, {a, a}, {a}, options<tflite::BatchMatMulOptionsT>([](auto& o) {
                               o.asymmetric_quantize_inputs = true;
                             }));
         return writer;
       },
       "false"},
      {"conv filter without data", [] { return conv_model(tflite::TensorType_FLOAT32, false); },
       "buffer->data() != nullptr"},
      {"conv filter of int32", [] { return conv_model(tflite::TensorType_INT32); },
       "weight_type == tflite::TensorType_FLOAT32 || weight_type == tflite::TensorType_INT8"},
      {"dense weight of int32", [] { return dense_model(tflite::TensorType_INT32); }, "false"},
      {"dense weight not 2-D",
       [] {
         ModelWriter writer;
         const int input = writer.add_tensor({1, 4});
         // Four elements under three dimensions: the data length is right, and only the rank is
         // unacceptable for a transpose of two axes.
         const int weight = writer.add_constant<float>({2, 2, 1}, tflite::TensorType_FLOAT32,
                                                       iota_floats(4));
         writer.add_operator(9, {input, weight}, {input});
         return writer;
       },
       "shape.size() == 2"},
      {"hybrid dense of float weights", [] { return dense_model(tflite::TensorType_FLOAT32, true); },
       "node->weight()->type() == kTensorI8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelWriter writer = c.build();
    expect_check([&] { parse(writer); }, kParser, c.condition);
  }
}

// Values the import maps or refuses, and options it would otherwise drop.
TEST(TfliteParser, RefusesUnknownValuesAndDroppedOptions) {
  // Here build fills a writer it is given, so a case can either add to an empty one or overwrite
  // it with a ready-made model and then spoil one entry.
  struct Case {
    const char* name;
    std::function<void(ModelWriter&)> build;
    const char* text;
  };
  auto conv_options = [](tflite::Conv2DOptionsT value) {
    // The options are replaced as a whole, so everything except the spoiled field returns to its
    // default rather than to the settings of conv_model. The captured value is const inside the
    // lambda, hence the copy that gives Set a modifiable temporary.
    return [value](ModelWriter& writer) {
      writer = conv_model(tflite::TensorType_FLOAT32);
      writer.subgraph().operators[0]->builtin_options.Set(tflite::Conv2DOptionsT(value));
    };
  };
  tflite::Conv2DOptionsT bad_padding;
  // The enum has SAME as 0 and VALID as 1, so 2 is the first value outside it. TANH below is
  // different: the format defines it, but the importer does not accept it as a fused activation.
  bad_padding.padding = static_cast<tflite::Padding>(2);
  tflite::Conv2DOptionsT bad_activation;
  bad_activation.fused_activation_function = tflite::ActivationFunctionType_TANH;
  // Builds a one-operator model that feeds the same tensor to both inputs. The factory is a plain
  // function pointer, so only lambdas without captures can be passed. The shapes are captured by
  // value because the returned lambda outlives the parameters.
  auto single = [](int code, tflite::BuiltinOptionsUnion (*make)(), std::vector<int> in_shape,
                   std::vector<int> out_shape) {
    return [=](ModelWriter& writer) {
      const int a = writer.add_tensor(in_shape);
      const int b = writer.add_tensor(out_shape);
      writer.add_operator(code, {a, a}, {b}, make());
    };
  };
  const std::vector<Case> cases = {
      {"padding 2", conv_options(bad_padding), "Unknown padding type"},
      {"fused tanh", conv_options(bad_activation), "Unknown activation function type"},
      {"add with relu",
       single(0, [] {
         return options<tflite::AddOptionsT>([](auto& o) {
           o.fused_activation_function = tflite::ActivationFunctionType_RELU6;
         });
       }, {2}, {2}),
       "unsupported option fused_activation_function of ADD"},
      {"mul with relu",
       single(18, [] {
         return options<tflite::MulOptionsT>([](auto& o) {
           o.fused_activation_function = tflite::ActivationFunctionType_RELU;
         });
       }, {2}, {2}),
       "unsupported option fused_activation_function of MUL"},
      {"softmax beta 2",
       single(25, [] { return options<tflite::SoftmaxOptionsT>([](auto& o) { o.beta = 2.0f; }); },
              {2}, {2}),
       "unsupported option beta"},
      {"max pool that pads",
       single(17, [] {
         // With size 4, window 3 and stride 1, SAME needs (4 − 1) × 1 + 3 − 4 = 2 rows and columns
         // of padding, so this pooling cannot be treated as an unpadded one.
         return options<tflite::Pool2DOptionsT>([](auto& o) {
           o.padding = tflite::Padding_SAME;
           o.filter_height = o.filter_width = 3;
           o.stride_h = o.stride_w = 1;
         });
       }, {1, 4, 4, 1}, {1, 4, 4, 1}),
       "unsupported option padding of MAX_POOL_2D"},
      {"average pool of a window",
       single(1, [] {
         // The 2 × 2 window is smaller than the 4 × 4 input, and the refusal names the window
         // rather than the padding, which is VALID.
         return options<tflite::Pool2DOptionsT>([](auto& o) {
           o.padding = tflite::Padding_VALID;
           o.filter_height = o.filter_width = 2;
           o.stride_h = o.stride_w = 2;
         });
       }, {1, 4, 4, 1}, {1, 2, 2, 1}),
       "unsupported option filter window of AVERAGE_POOL_2D"},
      {"bilinear align corners with half-pixel centres",
       single(23, [] {
         // Each flag is accepted by itself in the resize test above; it is the combination of both
         // mappings that gets refused.
         return options<tflite::ResizeBilinearOptionsT>([](auto& o) {
           o.align_corners = true;
           o.half_pixel_centers = true;
         });
       }, {1, 2, 2, 1}, {1, 4, 4, 1}),
       "unsupported option align_corners"},
      {"nearest half pixel",
       single(97, [] {
         return options<tflite::ResizeNearestNeighborOptionsT>(
             [](auto& o) { o.half_pixel_centers = true; });
       }, {1, 2, 2, 1}, {1, 4, 4, 1}),
       "unsupported option half_pixel_centers"},
      {"shuffled dense weights",
       [](ModelWriter& writer) {
         writer = dense_model();
         // The options are edited in place, so the weights format is the only difference from a
         // dense model that imports.
         writer.subgraph().operators[0]->builtin_options.AsFullyConnectedOptions()->weights_format =
             tflite::FullyConnectedOptionsWeightsFormat_SHUFFLED4x16INT8;
       },
       "unsupported option weights_format"},
      {"operator input out of range",
       [](ModelWriter& writer) {
         writer = add_model();
         // The model has tensors 0 to 2, so 3 is the first index past the end.
         writer.subgraph().operators[0]->inputs[1] = 3;
       },
       "malformed model"},
      {"operator code index out of range",
       [](ModelWriter& writer) {
         writer = add_model();
         // The model has a single operator code at index 0, so index 1 is already out of range.
         writer.subgraph().operators[0]->opcode_index = 1;
       },
       "malformed model"},
      {"tensor buffer out of range",
       [](ModelWriter& writer) {
         writer = add_model();
         writer.subgraph().tensors[0]->buffer = 9;
       },
       "malformed model"},
      {"constant shorter than its tensor",
       [](ModelWriter& writer) {
         writer = add_model();
         // Tensor b needs 2 × 3 × 4 = 24 bytes. With 23 the last float is cut off by one byte, the
         // smallest shortage possible.
         writer.model().buffers[1]->data.resize(23);
       },
       "constant data shorter than its tensor"},
      {"negative dimension",
       [](ModelWriter& writer) { writer.add_tensor({2, -1}); }, "negative tensor dimension"},
      {"huge tensor",
       [](ModelWriter& writer) { writer.add_tensor({65536, 65536}); }, "tensor too large"},
      {"if naming a missing graph",
       [](ModelWriter& writer) {
         // Index 5 names no graph. The other branch names the graph that holds the operator, which
         // would be a cycle, yet the missing graph is the error expected to be reported.
         const int c = writer.add_tensor({1}, tflite::TensorType_BOOL);
         writer.add_operator(118, {c}, {}, options<tflite::IfOptionsT>([](auto& o) {
                               o.then_subgraph_index = 0;
                               o.else_subgraph_index = 5;
                             }));
       },
       "operator names no subgraph"},
      {"while running itself",
       [](ModelWriter& writer) {
         // Graph 1 exists, so both indices are valid. The body is graph 0, which contains this
         // very operator, so running it would never end.
         const int c = writer.add_tensor({1});
         writer.add_operator(119, {c}, {c}, options<tflite::WhileOptionsT>([](auto& o) {
                               o.cond_subgraph_index = 1;
                               o.body_subgraph_index = 0;
                             }));
         writer.add_subgraph("cond");
       },
       "cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a fresh writer, so nothing spoiled by one case carries over into the next.
    ModelWriter writer;
    c.build(writer);
    expect_refused(writer, c.text);
  }
}

// SAME padding that pads nothing means what the operator computes.
TEST(TfliteParser, AcceptsSamePoolingThatNeedsNoPadding) {
  // With size 4, window 2 and stride 2, SAME needs (2 − 1) × 2 + 2 − 4 = 0 padding. The result
  // equals VALID pooling, so refusing it by name alone would turn away a usable model.
  ModelWriter writer;
  const int x = writer.add_tensor({1, 4, 4, 1});
  const int y = writer.add_tensor({1, 2, 2, 1});
  writer.add_operator(17, {x}, {y}, options<tflite::Pool2DOptionsT>([](auto& o) {
                        o.padding = tflite::Padding_SAME;
                        o.filter_height = o.filter_width = 2;
                        o.stride_h = o.stride_w = 2;
                      }));
  EXPECT_EQ(parse(writer)->graph(0)->nodes()[0]->shape(), (std::vector<int>{2, 2}));
}

TEST(TfliteParser, RefusesBytesThatAreNoModel) {
  // Three ways of not being a model: bytes without structure, a valid pointer with length zero,
  // and a genuine model cut in half. The caller must get an exception in each, not a read past the
  // given size.
  const std::vector<uint8_t> garbage(64, 0xA5);
  EXPECT_THROW(ml::parse_tflite(garbage.data(), garbage.size()), std::runtime_error);
  EXPECT_THROW(ml::parse_tflite(garbage.data(), 0), std::runtime_error);
  const std::vector<uint8_t> model = add_model().finish();
  EXPECT_THROW(ml::parse_tflite(model.data(), model.size() / 2), std::runtime_error);
}

TEST(TfliteParser, ReadsAModelAtAnUnalignedAddress) {
  const std::vector<uint8_t> model = add_model().finish();
  // Copying the model one byte into a larger buffer puts it at an odd address. Nothing in the
  // parser may assume that the caller's bytes are aligned for 4-byte reads, and b must still come
  // out with 5 as its last element.
  std::vector<uint8_t> shifted(model.size() + 1);
  std::memcpy(shifted.data() + 1, model.data(), model.size());
  auto network = ml::parse_tflite(shifted.data() + 1, model.size());
  EXPECT_EQ(network->graph(0)->tensor(1)->data<float>()[5], 5.0f);
}

// Byte-mutated copies of the test models must import or throw, never crash
// (run under the sanitizers).
TEST(TfliteParser, MutatedModelsNeverCrash) {
  const std::vector<std::vector<uint8_t>> seeds = {
      add_model().finish(), conv_model(tflite::TensorType_INT8).finish(),
      dense_model(tflite::TensorType_INT8, true).finish()};
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing round
  // repeats. Taking remainders directly avoids library distributions, whose results may differ
  // between implementations.
  std::mt19937 random(20261217);
  int imported = 0;
  int refused = 0;
  testing::internal::CaptureStderr();
  for (int round = 0; round < 600; ++round) {
    // Every round starts from an untouched copy. The three seeds take turns, so each is mutated in
    // 200 of the 600 rounds, with one to four edits.
    std::vector<uint8_t> bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      // Three kinds of damage: a random byte, a single flipped bit, and an extreme byte that
      // pushes lengths and offsets towards their limits. An edit may happen to write the value
      // already there.
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        default:
          bytes[at] = (random() % 2) ? 0xFF : 0x00;
          break;
      }
    }
    // Both refusals and failed checks count as refused here. An exception not derived from
    // std::exception would escape the loop and fail the test.
    try {
      ml::parse_tflite(bytes.data(), bytes.size());
      ++imported;
    } catch (const std::exception&) {
      ++refused;
    }
  }
  // Ends the capture and drops the text; many mutated models may log an unsupported operator,
  // which would only clutter the test output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(imported + refused, 600);
  EXPECT_GT(refused, 0);
  // Some mutations must get past the verifier, or the checks behind it go
  // untested.
  EXPECT_GT(imported, 0);
}

#ifdef VELTRIX_FACE_DETECTION_MODEL
TEST(TfliteParser, FoldedFaceDetectionModelImports) {
  std::ifstream file(VELTRIX_FACE_DETECTION_MODEL, std::ios::binary);
  // A missing file skips the test rather than failing it, since the model is fetched separately
  // from the sources.
  if (!file) GTEST_SKIP() << "face-detection model not fetched";
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  auto network = ml::parse_tflite(bytes.data(), bytes.size());
  ASSERT_EQ(network->graphs().size(), 1u);
  std::map<ml::NodeKind, int> counts;
  for (const auto& node : network->graph(0)->nodes()) ++counts[node->kind()];
  EXPECT_EQ(network->graph(0)->nodes().size(), 90u);
  // These counts add up to the 90 nodes expected above. The maps are compared whole, so a node of
  // any other kind fails the test even when the total is right.
  const std::map<ml::NodeKind, int> expected = {
      {ml::kNodeConvolution2D, 21}, {ml::kNodeDepthwiseConvolution2D, 16},
      {ml::kNodeAdd, 16},           {ml::kNodeActivation, 17},
      {ml::kNodePad, 11},           {ml::kNodeMaximumPooling2D, 3},
      {ml::kNodeReshape, 4},        {ml::kNodeConcatenate, 2}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(network->input(0, 0)->shape(), (std::vector<int>{1, 128, 128, 3}));
  EXPECT_EQ(network->output(0, 0)->shape(), (std::vector<int>{1, 896, 16}));
  // The first argument selects the output and the second the graph; both outputs have 896 rows,
  // with 16 and 1 values in each.
  EXPECT_EQ(network->output(1, 0)->shape(), (std::vector<int>{1, 896, 1}));

  // It prepares and runs on the CPU back end (its results: face_detection_test).
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  EXPECT_TRUE(network->is_ready());
  // The input is not filled in, so this shows only that the whole graph executes without throwing.
  EXPECT_NO_THROW(interpreter.run(nullptr));
}
#endif

}  // namespace
