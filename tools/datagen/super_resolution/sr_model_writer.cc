// Writes the super-resolution networks: float32, one subgraph, operators the
// importer and both back ends run. The catalogue network upscales a
// 64 x 64 RGB patch by 2: three 3 x 3 convolutions (3 -> 16 -> 16 -> 12,
// seeded weights) give a residual that DEPTH_TO_SPACE spreads over the
// doubled grid and ADD puts on a bilinear x 2 of the patch. The first
// operator is a convolution because the GPU back end takes its inputs from
// the first operator. With --fixture the directory also gets the networks
// the workload must refuse, and one whose residual is zero (its output is
// the bilinear x 2 alone).
//
// usage: sr_model_writer OUT_DIR [--fixture]
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/datagen/tflite/model_writer.h"

namespace {

using tflite_datagen::ModelWriter;
using tflite_datagen::options;

enum : int { kAdd = 0, kConv2D = 3, kDepthToSpace = 5, kResizeBilinear = 23 };

constexpr uint32_t kSeed = 306;

// A 3 x 3 SAME convolution of `input` (NHWC, `in` channels) to `out`
// channels with weights uniform in [-scale, scale] (all zero for scale 0).
int conv3x3(ModelWriter& writer, std::mt19937& random, int input, int height, int width, int in,
            int out, float scale, bool relu, const std::string& name) {
  std::uniform_real_distribution<float> weight(-scale, scale);
  std::vector<float> weights(static_cast<size_t>(out * 3 * 3 * in));
  for (float& w : weights) w = scale == 0.0f ? 0.0f : weight(random);
  std::vector<float> bias(static_cast<size_t>(out));
  for (float& b : bias) b = scale == 0.0f ? 0.0f : 0.1f * weight(random);
  const int w = writer.add_constant<float>({out, 3, 3, in}, tflite::TensorType_FLOAT32, weights,
                                           name + "/weights");
  const int b =
      writer.add_constant<float>({out}, tflite::TensorType_FLOAT32, bias, name + "/bias");
  const int result = writer.add_tensor({1, height, width, out}, tflite::TensorType_FLOAT32, name);
  writer.add_operator(kConv2D, {input, w, b}, {result},
                      options<tflite::Conv2DOptionsT>([&](auto& o) {
                        o.padding = tflite::Padding_SAME;
                        o.stride_w = 1;
                        o.stride_h = 1;
                        o.fused_activation_function = relu ? tflite::ActivationFunctionType_RELU
                                                           : tflite::ActivationFunctionType_NONE;
                      }));
  return result;
}

// RESIZE_BILINEAR of `input` to height x width.
int resize(ModelWriter& writer, int input, int height, int width, int channels,
           const std::string& name) {
  const int size = writer.add_constant<int32_t>({2}, tflite::TensorType_INT32, {height, width},
                                                name + "/size");
  const int result =
      writer.add_tensor({1, height, width, channels}, tflite::TensorType_FLOAT32, name);
  writer.add_operator(kResizeBilinear, {input, size}, {result},
                      options<tflite::ResizeBilinearOptionsT>([](auto&) {}));
  return result;
}

// The residual network on a patch x patch RGB input; residual_scale 0
// zeroes the residual branch.
std::vector<uint8_t> residual_network(int patch, float residual_scale) {
  const int channels = 3;
  std::mt19937 random(kSeed);
  ModelWriter writer;
  const int f = 2, big = patch * f;
  const int input = writer.add_tensor({1, patch, patch, channels}, tflite::TensorType_FLOAT32, "input");
  const int c1 = conv3x3(writer, random, input, patch, patch, channels, 16,
                         residual_scale == 0.0f ? 0.0f : 0.3f, true, "features1");
  const int c2 = conv3x3(writer, random, c1, patch, patch, 16, 16,
                         residual_scale == 0.0f ? 0.0f : 0.15f, true, "features2");
  const int c3 = conv3x3(writer, random, c2, patch, patch, 16, 3 * f * f, residual_scale, false,
                         "residual");
  const int spread = writer.add_tensor({1, big, big, 3}, tflite::TensorType_FLOAT32, "spread");
  writer.add_operator(kDepthToSpace, {c3}, {spread},
                      options<tflite::DepthToSpaceOptionsT>([f](auto& o) { o.block_size = f; }));
  const int upscaled = resize(writer, input, big, big, channels, "upscaled");
  const int output = writer.add_tensor({1, big, big, 3}, tflite::TensorType_FLOAT32, "output");
  writer.add_operator(kAdd, {spread, upscaled}, {output},
                      options<tflite::AddOptionsT>([](auto&) {}));
  writer.set_inputs({input});
  writer.set_outputs({output});
  return writer.finish();
}

// Two photographs in: the first operator adds them.
std::vector<uint8_t> two_input_network() {
  ModelWriter writer;
  const int a = writer.add_tensor({1, 64, 64, 3}, tflite::TensorType_FLOAT32, "a");
  const int b = writer.add_tensor({1, 64, 64, 3}, tflite::TensorType_FLOAT32, "b");
  const int sum = writer.add_tensor({1, 64, 64, 3}, tflite::TensorType_FLOAT32, "sum");
  writer.add_operator(kAdd, {a, b}, {sum}, options<tflite::AddOptionsT>([](auto&) {}));
  const int output = resize(writer, sum, 128, 128, 3, "output");
  writer.set_inputs({a, b});
  writer.set_outputs({output});
  return writer.finish();
}

// RGBA patches in, RGB out at twice the size.
std::vector<uint8_t> four_channel_network() {
  std::mt19937 random(kSeed);
  ModelWriter writer;
  const int input = writer.add_tensor({1, 64, 64, 4}, tflite::TensorType_FLOAT32, "input");
  const int features = conv3x3(writer, random, input, 64, 64, 4, 12, 0.3f, false, "features");
  const int output = writer.add_tensor({1, 128, 128, 3}, tflite::TensorType_FLOAT32, "output");
  writer.add_operator(kDepthToSpace, {features}, {output},
                      options<tflite::DepthToSpaceOptionsT>([](auto& o) { o.block_size = 2; }));
  writer.set_inputs({input});
  writer.set_outputs({output});
  return writer.finish();
}

// Height doubled, width by 1.5: no integer factor.
std::vector<uint8_t> non_integer_network() {
  std::mt19937 random(kSeed);
  ModelWriter writer;
  const int input = writer.add_tensor({1, 64, 64, 3}, tflite::TensorType_FLOAT32, "input");
  const int features = conv3x3(writer, random, input, 64, 64, 3, 3, 0.3f, false, "features");
  const int output = resize(writer, features, 128, 96, 3, "output");
  writer.set_inputs({input});
  writer.set_outputs({output});
  return writer.finish();
}

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const bool fixture = argc == 3 && std::string(argv[2]) == "--fixture";
  if (argc != 2 && !fixture) {
    std::fprintf(stderr, "usage: %s OUT_DIR [--fixture]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    write(dir + "/rfdn_f32.tflite", residual_network(64, 0.05f));
    if (fixture) {
      write(dir + "/zero-residual.tflite", residual_network(64, 0.0f));
      write(dir + "/two-inputs.tflite", two_input_network());
      write(dir + "/non-integer-factor.tflite", non_integer_network());
      write(dir + "/four-channels.tflite", four_channel_network());
      // Patches of 8: no tile step on a photograph wider than 8.
      write(dir + "/patch-8.tflite", residual_network(8, 0.05f));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sr_model_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
