// The object detector's model files as the generator writes them, read with
// the format's schema (not the engine): the archive's model has the
// published MobileNetV1-SSD layout at width 1.0, and both it and the tests'
// tiny one give the workloads the inputs, outputs and quantisation they
// rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "veltrix/ml/parser/tflite_schema_generated.h"
#include "tools/datagen/tflite/builtin_codes.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

const fs::path kFull = VELTRIX_OBJECT_DETECTION_FULL;
const fs::path kTiny = VELTRIX_OBJECT_DETECTION_TINY;
constexpr char kModel[] = "tree/cpu/object-detection/mobilenetv1-ssd-i8.tflite";
using namespace tflite_datagen::builtin;

std::unique_ptr<tflite::ModelT> load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (bytes.empty() || !tflite::VerifyModelBuffer(verifier)) return nullptr;
  return tflite::UnPackModel(bytes.data());
}

struct Facts {
  std::vector<int> conv_channels;  // output channels of CONV_2D, in order
  int depthwise = 0;
  int64_t parameters = 0;  // elements of constant tensors
  int64_t macs = 0;        // multiply-accumulates of the convolutions
};

int builtin(const tflite::ModelT& model, const tflite::OperatorT& op) {
  return model.operator_codes[op.opcode_index]->builtin_code;
}

Facts facts_of(const tflite::ModelT& model) {
  const tflite::SubGraphT& graph = *model.subgraphs[0];
  Facts facts;
  for (const auto& tensor : graph.tensors) {
    if (model.buffers[tensor->buffer]->data.empty()) continue;
    int64_t count = 1;
    for (int d : tensor->shape) count *= d;
    facts.parameters += count;
  }
  for (const auto& op : graph.operators) {
    const int code = builtin(model, *op);
    if (code != kConv2D && code != kDepthwiseConv2D)
      continue;
    const std::vector<int>& w = graph.tensors[op->inputs[1]]->shape;
    const std::vector<int>& out = graph.tensors[op->outputs[0]]->shape;
    const int64_t positions = int64_t{out[1]} * out[2] * w[1] * w[2];
    if (code == kConv2D) {
      facts.conv_channels.push_back(w[0]);
      facts.macs += positions * w[0] * w[3];
    } else {
      ++facts.depthwise;
      facts.macs += positions * w[3];
    }
  }
  return facts;
}

// The operator that writes tensor `index`, or null.
const tflite::OperatorT* producer(const tflite::SubGraphT& graph, int index) {
  for (const auto& op : graph.operators)
    for (int out : op->outputs)
      if (out == index) return op.get();
  return nullptr;
}

TEST(DetectorModelTest, TheArchiveModelIsMobileNetV1SsdAtFullWidth) {
  const auto model = load(kFull / kModel);
  ASSERT_NE(model, nullptr);
  const Facts facts = facts_of(*model);
  EXPECT_EQ(facts.depthwise, 13);
  // The stem, the 13 pointwise layers, the four extra pairs, then a box and
  // a class head per map (3 anchors on the first, 6 on the others).
  std::vector<int> expected = {32,  64,  128, 128, 256, 256, 512, 512, 512, 512, 512,
                               512, 1024, 1024, 256, 512, 128, 256, 128, 256, 64, 128};
  expected.insert(expected.end(), {3 * 4, 3 * 81});
  for (int map = 1; map < 6; ++map) expected.insert(expected.end(), {6 * 4, 6 * 81});
  EXPECT_EQ(facts.conv_channels, expected);
  // The published detector: 1.2 G multiply-accumulates and 6.8 M parameters
  // with 91 classes (6.66 M with our 81); within 5 %.
  EXPECT_NEAR(static_cast<double>(facts.macs), 1.2e9, 0.06e9);
  EXPECT_NEAR(static_cast<double>(facts.parameters), 6.66e6, 0.33e6);
}

// What the workloads read, on both sizes: one int8 input of 300 x 300 x 3,
// boxes [1, 1917, 4] and scores [1, 1917, 81] in int8, the scores quantised
// at 1/255 from -128 (the workloads' fixed (q + 128) / 255) and made by the
// logistic function of the class logits; weights per output channel.
TEST(DetectorModelTest, BothSizesGiveTheWorkloadsTheirTensors) {
  for (const fs::path& kind : {kFull, kTiny}) {
    SCOPED_TRACE(kind.string());
    const auto model = load(kind / kModel);
    ASSERT_NE(model, nullptr);
    const tflite::SubGraphT& graph = *model->subgraphs[0];
    ASSERT_EQ(graph.inputs.size(), 1u);
    const tflite::TensorT& input = *graph.tensors[graph.inputs[0]];
    EXPECT_EQ(input.type, tflite::TensorType_INT8);
    EXPECT_EQ(input.shape, (std::vector<int>{1, 300, 300, 3}));
    ASSERT_EQ(graph.outputs.size(), 2u);
    const tflite::TensorT& boxes = *graph.tensors[graph.outputs[0]];
    const tflite::TensorT& scores = *graph.tensors[graph.outputs[1]];
    EXPECT_EQ(boxes.type, tflite::TensorType_INT8);
    EXPECT_EQ(boxes.shape, (std::vector<int>{1, 1917, 4}));
    EXPECT_EQ(scores.type, tflite::TensorType_INT8);
    EXPECT_EQ(scores.shape, (std::vector<int>{1, 1917, 81}));
    ASSERT_NE(scores.quantization, nullptr);
    EXPECT_EQ(scores.quantization->scale, std::vector<float>{1 / 255.0f});
    EXPECT_EQ(scores.quantization->zero_point, std::vector<int64_t>{-128});

    // QUANTIZE <- LOGISTIC <- DEQUANTIZE <- the concatenated logits.
    std::vector<int> chain;
    int tensor = graph.outputs[1];
    for (int step = 0; step < 4; ++step) {
      const tflite::OperatorT* op = producer(graph, tensor);
      if (op == nullptr) break;
      chain.push_back(builtin(*model, *op));
      tensor = op->inputs[0];
    }
    EXPECT_EQ(chain, (std::vector<int>{kQuantize,
                                       kLogistic,
                                       kDequantize,
                                       kConcatenation}));

    for (const auto& op : graph.operators) {
      const int code = builtin(*model, *op);
      if (code != kConv2D &&
          code != kDepthwiseConv2D)
        continue;
      const tflite::TensorT& w = *graph.tensors[op->inputs[1]];
      const bool depthwise = code == kDepthwiseConv2D;
      const int channels = depthwise ? w.shape[3] : w.shape[0];
      EXPECT_EQ(w.type, tflite::TensorType_INT8) << w.name;
      ASSERT_NE(w.quantization, nullptr) << w.name;
      EXPECT_EQ(w.quantization->scale.size(), static_cast<size_t>(channels)) << w.name;
      EXPECT_EQ(w.quantization->quantized_dimension, depthwise ? 3 : 0) << w.name;
    }
  }
}

}  // namespace
}  // namespace veltrix
