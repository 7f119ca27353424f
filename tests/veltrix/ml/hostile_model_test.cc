// Crafted models that once made the engine read out of bounds, take
// gigabytes or exhaust the stack: each is now refused with an error that
// names the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/datagen/tflite/model_writer.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"

namespace {

using tflite_datagen::ModelWriter;
using tflite_datagen::options;

constexpr int kHugeStride = 2147483646;  // 2^31 − 2

std::shared_ptr<ml::Network> parse(const ModelWriter& writer) {
  const std::vector<uint8_t> bytes = writer.finish();
  return ml::parse_tflite(bytes.data(), bytes.size());
}

// The text of the std::runtime_error that `body` throws, or "" when it
// throws none.
std::string refusal(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// A model named "hostile" whose one operator of `code` maps a [1, 8, 8, 4]
// input through a [1, 3, 3, 4] weight (with data) to a [1, 3, 3, 4] output.
ModelWriter windowed_model(int code, tflite::BuiltinOptionsUnion op_options) {
  ModelWriter writer;
  writer.model().description = "hostile";
  const int input = writer.add_tensor({1, 8, 8, 4});
  const int weight =
      writer.add_constant<float>({1, 3, 3, 4}, tflite::TensorType_FLOAT32, std::vector<float>(36));
  const int output = writer.add_tensor({1, 3, 3, 4});
  std::vector<int> inputs = {input, weight};
  if (code == 17) inputs = {input};
  if (code == 67) {
    const int output_shape =
        writer.add_constant<int32_t>({4}, tflite::TensorType_INT32, {1, 3, 3, 4});
    inputs = {output_shape, weight, input};
  }
  writer.add_operator(code, inputs, {output}, std::move(op_options));
  writer.set_inputs({input});
  writer.set_outputs({output});
  return writer;
}

TEST(HostileModel, RefusesStridesDilationsAndWindowsPastTheBound) {
  struct Case {
    int code;
    tflite::BuiltinOptionsUnion options;
    const char* text;
  };
  const std::vector<Case> cases = {
      {3, options<tflite::Conv2DOptionsT>([](auto& o) {
         o.padding = tflite::Padding_VALID;
         o.stride_w = 1;
         o.stride_h = kHugeStride;
       }),
       "CONV_2D operator 0 of subgraph \"main\" has stride_h 2147483646, outside 1 to 65536"},
      {3, options<tflite::Conv2DOptionsT>([](auto& o) {
         o.stride_w = o.stride_h = 1;
         o.dilation_w_factor = 1 << 20;
       }),
       "CONV_2D operator 0 of subgraph \"main\" has dilation_w_factor 1048576"},
      {4, options<tflite::DepthwiseConv2DOptionsT>([](auto& o) {
         o.padding = tflite::Padding_VALID;
         o.stride_w = kHugeStride;
         o.stride_h = 1;
         o.depth_multiplier = 1;
       }),
       "DEPTHWISE_CONV_2D operator 0 of subgraph \"main\" has stride_w 2147483646"},
      {4, options<tflite::DepthwiseConv2DOptionsT>([](auto& o) {
         o.stride_w = o.stride_h = 1;
         o.dilation_h_factor = -1;
         o.depth_multiplier = 1;
       }),
       "DEPTHWISE_CONV_2D operator 0 of subgraph \"main\" has dilation_h_factor -1"},
      {67, options<tflite::TransposeConvOptionsT>([](auto& o) {
         o.stride_w = 1;
         o.stride_h = kHugeStride;
       }),
       "TRANSPOSE_CONV operator 0 of subgraph \"main\" has stride_h 2147483646"},
      {17, options<tflite::Pool2DOptionsT>([](auto& o) {
         o.padding = tflite::Padding_VALID;
         o.stride_w = o.stride_h = 1;
         o.filter_width = 2;
         o.filter_height = kHugeStride;
       }),
       "MAX_POOL_2D operator 0 of subgraph \"main\" has filter_height 2147483646"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ModelWriter writer = windowed_model(c.code, c.options);
    const std::string text = refusal([&] { parse(writer); });
    EXPECT_EQ(text.find("malformed model \"hostile\": "), 0u) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(HostileModel, RefusesDepthwiseFiltersWithoutData) {
  ModelWriter writer;
  const int input = writer.add_tensor({1, 8, 8, 4});
  // 512 MB of filter declared by a few bytes of model.
  const int filter = writer.add_tensor({1, 8192, 4096, 4});
  const int output = writer.add_tensor({1, 8, 8, 4});
  writer.add_operator(4, {input, filter}, {output},
                      options<tflite::DepthwiseConv2DOptionsT>([](auto& o) {
                        o.stride_w = o.stride_h = 1;
                        o.depth_multiplier = 1;
                      }));
  EXPECT_NE(refusal([&] { parse(writer); }).find("depthwise filter without data"),
            std::string::npos);
}

TEST(HostileModel, RefusesZeroPointsOutsideTheirType) {
  struct Case {
    tflite::TensorType type;
    int64_t zero_point;
    bool refused;
  };
  const Case cases[] = {{tflite::TensorType_INT8, -128, false},
                        {tflite::TensorType_INT8, 127, false},
                        {tflite::TensorType_INT8, 128, true},
                        {tflite::TensorType_INT8, -2147483648LL, true},
                        {tflite::TensorType_UINT8, 255, false},
                        {tflite::TensorType_UINT8, -1, true},
                        {tflite::TensorType_INT32, 1LL << 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zero_point);
    ModelWriter writer;
    writer.quantize(writer.add_tensor({4}, c.type), {0.5f}, {c.zero_point});
    const std::string text = refusal([&] { parse(writer); });
    EXPECT_EQ(text.find("zero point outside the range of its tensor's type") != std::string::npos,
              c.refused)
        << text;
  }
}

// Subgraph g runs g + 1 through an If; the last one is empty.
ModelWriter nested_ifs(int graphs) {
  ModelWriter writer;
  writer.model().description = "nested";
  for (int g = 0; g < graphs; ++g) {
    if (g > 0) writer.add_subgraph("level" + std::to_string(g));
    if (g + 1 == graphs) break;
    const int condition = writer.add_constant<uint8_t>({1}, tflite::TensorType_BOOL, {1});
    writer.add_operator(118, {condition}, {}, options<tflite::IfOptionsT>([g](auto& o) {
                          o.then_subgraph_index = g + 1;
                          o.else_subgraph_index = g + 1;
                        }));
  }
  return writer;
}

TEST(HostileModel, BoundsTheNestingOfSubgraphCalls) {
  // 64 levels import, prepare and run.
  auto network = parse(nested_ifs(64));
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  EXPECT_NO_THROW(interpreter.run(nullptr));
  // One more is refused at import, as are the 15,000 that overflowed the
  // stack.
  // The deepest graph past the bound is named.
  for (auto [graphs, named] : {std::pair{65, 0}, std::pair{15000, 14935}}) {
    const std::string text = refusal([&] { parse(nested_ifs(graphs)); });
    EXPECT_EQ(text, "malformed model \"nested\": subgraph " + std::to_string(named) +
                        " nests If and While bodies 65 deep, more than 64");
  }
}

// A 1-element input widened by a RESHAPE-free chain: each ReLU output is
// declared with `elements` floats, which the planner would give eight times
// their size.
ModelWriter wide_chain(int elements) {
  ModelWriter writer;
  writer.model().description = "tiny file";
  const int input = writer.add_tensor({elements}, tflite::TensorType_FLOAT32, "input");
  const int middle = writer.add_tensor({elements}, tflite::TensorType_FLOAT32, "middle");
  const int output = writer.add_tensor({1}, tflite::TensorType_FLOAT32, "output");
  writer.add_operator(19, {input}, {middle});
  writer.add_operator(19, {middle}, {output});
  writer.set_inputs({input});
  writer.set_outputs({output});
  return writer;
}

TEST(HostileModel, PlannedMemoryIsBoundedByTheBudget) {
  EXPECT_EQ(ml::Network::kDefaultMemoryBudget, size_t{4} << 30);
  // 2^28 floats: a 1 GiB input and an intermediate planned at 8 GiB.
  const std::vector<uint8_t> bytes = wide_chain(1 << 28).finish();
  ASSERT_LT(bytes.size(), 2048u);
  auto network = ml::parse_tflite(bytes.data(), bytes.size());
  EXPECT_EQ(network->name(), "tiny file");
  EXPECT_EQ(network->memory_budget(), ml::Network::kDefaultMemoryBudget);
  const std::string text = refusal([&] { network->plan_memory(); });
  EXPECT_EQ(text,
            "model \"tiny file\" needs 9663676420 bytes of planned tensor memory, over its "
            "memory budget of 4294967296");
  // Refused before anything was allocated.
  EXPECT_TRUE(network->buffers().empty());
  EXPECT_FALSE(network->input(0, 0)->is_memory_initialized());
  EXPECT_FALSE(network->is_ready());

  // The budget is a setting; a small model fits a small one exactly.
  auto small = parse(wide_chain(16));
  small->set_memory_budget(64 + 4 + 8 * 64);
  EXPECT_NO_THROW(small->plan_memory());
  auto tight = parse(wide_chain(16));
  tight->set_memory_budget(64 + 4 + 8 * 64 - 1);
  EXPECT_NE(refusal([&] { tight->plan_memory(); }).find("over its memory budget of 579"),
            std::string::npos);
  // Buffers of their own count byte for byte.
  auto separate = parse(wide_chain(16));
  separate->set_memory_budget(64 + 64 + 3);
  EXPECT_EQ(refusal([&] { separate->allocate_tensors(); }),
            "model \"tiny file\" needs 132 bytes of tensor memory, over its memory budget of 131");
}

// Unnamed tensors get their buffers as the import makes them, and
// constants hold a copy of their data: both count against the budget the
// import is given.
TEST(HostileModel, ImportMemoryIsBoundedByTheBudget) {
  ModelWriter writer;
  // The writer names every tensor; these must stay unnamed.
  for (int i = 0; i < 3; ++i) {
    writer.subgraph().tensors[writer.add_tensor({1 << 20})]->name.clear();
  }
  writer.add_constant<float>({4}, tflite::TensorType_FLOAT32, {1, 2, 3, 4}, "four");
  const std::vector<uint8_t> bytes = writer.finish();
  EXPECT_EQ(ml::parse_tflite(bytes.data(), bytes.size(), 3 * 4194304 + 16)->reserved_memory(),
            3u * 4194304 + 16);
  EXPECT_EQ(refusal([&] { ml::parse_tflite(bytes.data(), bytes.size(), 3 * 4194304 + 15); }),
            "model (unnamed) needs 12582928 bytes of tensor memory at import, over its memory "
            "budget of 12582927");
}

}  // namespace

// A layer whose bias names an empty buffer and that no operator makes has
// no bias memory: running it fails a check instead of reading through null.
TEST(HostileModel, LayerBiasesWithoutDataFailACheck) {
  struct Case {
    const char* name;
    int code;
    std::vector<int> input_shape;
    std::vector<int> weight_shape;
    int bias_size;
    std::vector<int> output_shape;
    tflite::BuiltinOptionsUnion options;
  };
  const std::vector<Case> cases = {
      {"conv", 3, {1, 8, 8, 4}, {4, 3, 3, 4}, 4, {1, 6, 6, 4}, options<tflite::Conv2DOptionsT>([](auto& o) {
         o.padding = tflite::Padding_VALID;
         o.stride_w = o.stride_h = 1;
       })},
      {"depthwise", 4, {1, 8, 8, 4}, {1, 3, 3, 4}, 4, {1, 6, 6, 4},
       options<tflite::DepthwiseConv2DOptionsT>([](auto& o) {
         o.padding = tflite::Padding_VALID;
         o.stride_w = o.stride_h = 1;
         o.depth_multiplier = 1;
       })},
      {"dense", 9, {1, 4}, {4, 4}, 4, {1, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelWriter writer;
    const int input = writer.add_tensor(c.input_shape);
    int elements = 1;
    for (int d : c.weight_shape) elements *= d;
    const int weight = writer.add_constant<float>(c.weight_shape, tflite::TensorType_FLOAT32,
                                                  std::vector<float>(elements, 0.5f));
    const int bias = writer.add_tensor({c.bias_size});
    const int output = writer.add_tensor(c.output_shape);
    writer.add_operator(c.code, {input, weight, bias}, {output}, c.options);
    writer.set_inputs({input});
    writer.set_outputs({output});
    auto network = parse(writer);
    auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
    ml::Interpreter interpreter(network, backend);
    interpreter.prepare();
    EXPECT_THROW(interpreter.run(nullptr), ml::CheckException);
  }
}
