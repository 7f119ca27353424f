// Writes the super-resolution networks: float32, one subgraph, operators the
// importer and both back ends run. The catalogue network is RFDN upscaling
// a 64 x 64 RGB patch by 2: a 3 x 3 feature convolution to 50 channels,
// four residual feature distillation blocks (three distillation steps of
// a 1 x 1 convolution beside a 3 x 3 residual one, a fourth 3 x 3 step, the
// 1 x 1 fusion and enhanced spatial attention: 1 x 1 reduction to 12, a
// strided 3 x 3, 7 x 7 max pooling at stride 3, three 3 x 3 convolutions, a
// half-pixel bilinear resize back, 1 x 1 expansion, sigmoid and product),
// the 1 x 1 fusion of the four blocks, a 3 x 3 convolution added to the
// features, and a 3 x 3 convolution to 12 channels that DEPTH_TO_SPACE
// spreads over the doubled grid. The blocks and the fusion rectify with
// the published LeakyReLU(0.05), written exactly as RELU(x) - RELU(-0.05 x)
// (RELU, MUL by a one-element constant, RELU, SUB: x above 0 and the
// float32 product 0.05 x below, bit for bit); the attention's two
// rectifiers are plain ReLUs, as published. Every padded convolution is
// 3 x 3 at stride 1, where SAME is the published one-pixel padding on every
// side; the attention's strided one is unpadded (VALID). Weights are seeded; the features' first three
// channels copy the patch and the last convolution copies them to every
// output sub-pixel, so the output is the patch enlarged plus the seeded
// detail. With --fixture the directory also gets the same design at 12
// channels (the tests' rfdn_f32), one with every seeded weight zero (its
// output is the nearest-neighbour x 2 alone), and the networks the workload
// must refuse. The first operator is a convolution because the GPU back
// end takes its inputs from the first operator.
//
// usage: sr_model_writer OUT_DIR [--fixture]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/datagen/tflite/builtin_codes.h"
#include "tools/datagen/tflite/model_writer.h"

namespace {

using tflite_datagen::ModelWriter;
using tflite_datagen::options;

using namespace tflite_datagen::builtin;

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

// A small residual network on a patch x patch RGB input (three 3 x 3
// convolutions, DEPTH_TO_SPACE, ADD onto a bilinear x 2), for patches too
// small for the attention's pooling.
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

// RFDN built layer by layer; counts parameters and multiply-accumulates.
class RFDNBuilder {
 public:
  // What follows a convolution or a sum.
  enum Activation { kLinear, kReLU, kLeaky };
  // The published rectifiers' slope below zero.
  static constexpr float kLeakySlope = 0.05f;

  // `seeded` scales every seeded weight (0 leaves only the planted copy).
  RFDNBuilder(ModelWriter& writer, float seeded) : writer_(writer), seeded_(seeded) {}

  struct Shape {
    int height, width, channels;
  };

  // A k x k convolution; `weights` (out, k, k, in) are seeded uniform with
  // variance 1 / fan-in unless given. SAME keeps the size; VALID drops the
  // edge.
  int conv(int input, Shape in, Shape* out_shape, int out, int k, int stride, bool same,
           Activation activation, const std::string& name, std::vector<float> weights = {},
           std::vector<float> bias = {}) {
    const int fan_in = k * k * in.channels;
    const float bound = std::sqrt(3.0f / static_cast<float>(fan_in)) * seeded_;
    std::uniform_real_distribution<float> weight(-bound, bound);
    if (weights.empty()) {
      weights.resize(static_cast<size_t>(out) * fan_in);
      for (float& w : weights) w = bound == 0.0f ? 0.0f : weight(random_);
    }
    if (bias.empty()) {
      bias.resize(static_cast<size_t>(out));
      for (float& b : bias) b = bound == 0.0f ? 0.0f : 0.1f * weight(random_);
    }
    const Shape shape = same ? Shape{(in.height + stride - 1) / stride,
                                     (in.width + stride - 1) / stride, out}
                             : Shape{(in.height - k) / stride + 1, (in.width - k) / stride + 1, out};
    parameters_ += weights.size() + bias.size();
    macs_ += static_cast<uint64_t>(shape.height) * shape.width * out * fan_in;
    const int w = writer_.add_constant<float>({out, k, k, in.channels}, tflite::TensorType_FLOAT32,
                                              weights, name + "/weights");
    const int b =
        writer_.add_constant<float>({out}, tflite::TensorType_FLOAT32, bias, name + "/bias");
    const int result = tensor(shape, name);
    writer_.add_operator(kConv2D, {input, w, b}, {result},
                         options<tflite::Conv2DOptionsT>([&](auto& o) {
                           o.padding = same ? tflite::Padding_SAME : tflite::Padding_VALID;
                           o.stride_w = stride;
                           o.stride_h = stride;
                           o.fused_activation_function =
                               activation == kReLU ? tflite::ActivationFunctionType_RELU
                                                   : tflite::ActivationFunctionType_NONE;
                         }));
    *out_shape = shape;
    return activation == kLeaky ? leaky(result, shape, name + "/lrelu") : result;
  }

  // LeakyReLU(kLeakySlope) of `x`: RELU(x) - RELU(-slope x).
  int leaky(int x, Shape shape, const std::string& name) {
    if (minus_slope_ < 0)
      minus_slope_ = writer_.add_constant<float>({1}, tflite::TensorType_FLOAT32, {-kLeakySlope},
                                                 "minus_slope");
    const int positive = tensor(shape, name + "/positive");
    writer_.add_operator(kRelu, {x}, {positive});
    const int scaled = tensor(shape, name + "/scaled");
    writer_.add_operator(kMul, {x, minus_slope_}, {scaled},
                         options<tflite::MulOptionsT>([](auto&) {}));
    const int negative = tensor(shape, name + "/negative");
    writer_.add_operator(kRelu, {scaled}, {negative});
    const int result = tensor(shape, name);
    writer_.add_operator(kSub, {positive, negative}, {result},
                         options<tflite::SubOptionsT>([](auto&) {}));
    return result;
  }

  // ADD or MUL of two tensors of `shape`; `leaky` rectifies the result.
  int binary(int code, int a, int b, Shape shape, bool leaky_relu, const std::string& name) {
    const int result = tensor(shape, name);
    if (code == kAdd)
      writer_.add_operator(kAdd, {a, b}, {result}, options<tflite::AddOptionsT>([](auto&) {}));
    else
      writer_.add_operator(kMul, {a, b}, {result}, options<tflite::MulOptionsT>([](auto&) {}));
    return leaky_relu ? leaky(result, shape, name + "/lrelu") : result;
  }

  int concat(const std::vector<int>& inputs, Shape shape, const std::string& name) {
    const int result = tensor(shape, name);
    writer_.add_operator(kConcatenation, inputs, {result},
                         options<tflite::ConcatenationOptionsT>([](auto& o) { o.axis = 3; }));
    return result;
  }

  // The enhanced spatial attention over `x` (n channels, reduced to n / 4).
  int attention(int x, Shape in, const std::string& name) {
    const int f = in.channels / 4;
    Shape c1_shape, c2_shape, pooled_shape, range_shape, c3_shape, up_shape, cf_shape, c4_shape;
    const int c1 = conv(x, in, &c1_shape, f, 1, 1, true, kLinear, name + "/conv1");
    const int c2 = conv(c1, c1_shape, &c2_shape, f, 3, 2, false, kLinear, name + "/conv2");
    pooled_shape = {(c2_shape.height - 7) / 3 + 1, (c2_shape.width - 7) / 3 + 1, f};
    const int pooled = tensor(pooled_shape, name + "/max");
    writer_.add_operator(kMaxPool2D, {c2}, {pooled},
                         options<tflite::Pool2DOptionsT>([](auto& o) {
                           o.padding = tflite::Padding_VALID;
                           o.stride_w = o.stride_h = 3;
                           o.filter_width = o.filter_height = 7;
                         }));
    const int range = conv(pooled, pooled_shape, &range_shape, f, 3, 1, true, kReLU,
                           name + "/conv_max");
    const int c3a = conv(range, range_shape, &c3_shape, f, 3, 1, true, kReLU, name + "/conv3");
    const int c3 = conv(c3a, c3_shape, &c3_shape, f, 3, 1, true, kLinear, name + "/conv3_");
    up_shape = {in.height, in.width, f};
    const int size = writer_.add_constant<int32_t>({2}, tflite::TensorType_INT32,
                                                   {in.height, in.width}, name + "/size");
    const int up = tensor(up_shape, name + "/up");
    writer_.add_operator(kResizeBilinear, {c3, size}, {up},
                         options<tflite::ResizeBilinearOptionsT>(
                             [](auto& o) { o.half_pixel_centers = true; }));
    const int cf = conv(c1, c1_shape, &cf_shape, f, 1, 1, true, kLinear, name + "/conv_f");
    const int sum = binary(kAdd, up, cf, up_shape, false, name + "/sum");
    const int c4 = conv(sum, up_shape, &c4_shape, in.channels, 1, 1, true, kLinear,
                        name + "/conv4");
    const int mask = tensor(in, name + "/mask");
    writer_.add_operator(kLogistic, {c4}, {mask});
    return binary(kMul, x, mask, in, false, name + "/out");
  }

  // One residual feature distillation block over `x` (n channels).
  int block(int x, Shape in, const std::string& name) {
    const int n = in.channels, d = n / 2;
    Shape ds, rs;
    std::vector<int> distilled;
    int r = x;
    for (int step = 1; step <= 3; ++step) {
      const std::string s = name + "/c" + std::to_string(step);
      distilled.push_back(conv(r, in, &ds, d, 1, 1, true, kLeaky, s + "_d"));
      const int conv_r = conv(r, in, &rs, n, 3, 1, true, kLinear, s + "_r");
      r = binary(kAdd, conv_r, r, in, true, s + "_sum");
    }
    distilled.push_back(conv(r, in, &ds, d, 3, 1, true, kLeaky, name + "/c4"));
    const int joined = concat(distilled, {in.height, in.width, 4 * d}, name + "/cat");
    Shape fused_shape;
    const int fused = conv(joined, {in.height, in.width, 4 * d}, &fused_shape, n, 1, 1, true,
                           kLinear, name + "/c5");
    return attention(fused, fused_shape, name + "/esa");
  }

  uint64_t parameters() const { return parameters_; }
  uint64_t macs() const { return macs_; }

 private:
  int tensor(Shape shape, const std::string& name) {
    return writer_.add_tensor({1, shape.height, shape.width, shape.channels},
                              tflite::TensorType_FLOAT32, name);
  }

  ModelWriter& writer_;
  float seeded_;
  int minus_slope_ = -1;
  std::mt19937 random_{kSeed};
  uint64_t parameters_ = 0;
  uint64_t macs_ = 0;
};

struct Built {
  std::vector<uint8_t> bytes;
  uint64_t parameters, macs;
};

// RFDN on a patch x patch RGB input with `features` channels and `blocks`
// blocks, upscaling by 2. `seeded` 0 leaves only the planted copy.
Built rfdn_network(int patch, int features, int blocks, float seeded) {
  constexpr int kFactor = 2, kRGB = 3;
  ModelWriter writer;
  RFDNBuilder b(writer, seeded);
  using Shape = RFDNBuilder::Shape;
  const Shape in{patch, patch, kRGB};
  const int input = writer.add_tensor({1, patch, patch, kRGB}, tflite::TensorType_FLOAT32, "input");

  // Features 0 to 2 are the patch itself (the centre tap), the rest seeded.
  std::mt19937 random(kSeed + 1);
  const float bound = std::sqrt(3.0f / (9.0f * kRGB)) * seeded;
  std::uniform_real_distribution<float> weight(-bound, bound);
  std::vector<float> fea_w(static_cast<size_t>(features) * 9 * kRGB), fea_b(features, 0.0f);
  for (int o = 0; o < features; ++o)
    for (int t = 0; t < 9 * kRGB; ++t) {
      const int tap = t / kRGB, c = t % kRGB;
      float& w = fea_w[static_cast<size_t>(o) * 9 * kRGB + t];
      w = o < kRGB ? (tap == 4 && c == o ? 1.0f : 0.0f) : (bound == 0.0f ? 0.0f : weight(random));
    }
  Shape fea_shape;
  const int fea = b.conv(input, in, &fea_shape, features, 3, 1, true, RFDNBuilder::kLinear,
                         "fea_conv", fea_w, fea_b);
  std::vector<int> outs;
  int x = fea;
  for (int k = 1; k <= blocks; ++k) {
    x = b.block(x, fea_shape, "B" + std::to_string(k));
    outs.push_back(x);
  }
  const Shape joined{patch, patch, blocks * features};
  const int cat = b.concat(outs, joined, "cat");
  Shape c_shape, lr_shape, up_shape;
  const int c = b.conv(cat, joined, &c_shape, features, 1, 1, true, RFDNBuilder::kLeaky, "c");
  const int lr =
      b.conv(c, c_shape, &lr_shape, features, 3, 1, true, RFDNBuilder::kLinear, "LR_conv");
  const int out_lr = b.binary(kAdd, lr, fea, fea_shape, false, "out_lr");

  // The upsampler: every sub-pixel's channel c copies feature c at the
  // centre tap; the other features add a little seeded detail.
  const int sub = kFactor * kFactor * kRGB;
  const float detail = 0.1f * std::sqrt(3.0f / (9.0f * features)) * seeded;
  std::uniform_real_distribution<float> small(-detail, detail);
  std::vector<float> up_w(static_cast<size_t>(sub) * 9 * features), up_b(sub, 0.0f);
  for (int o = 0; o < sub; ++o)
    for (int t = 0; t < 9 * features; ++t) {
      const int tap = t / features, f = t % features;
      float& w = up_w[static_cast<size_t>(o) * 9 * features + t];
      if (f < kRGB)
        w = tap == 4 && f == o % kRGB ? 1.0f : 0.0f;
      else
        w = detail == 0.0f ? 0.0f : small(random);
    }
  const int upsampled = b.conv(out_lr, fea_shape, &up_shape, sub, 3, 1, true, RFDNBuilder::kLinear,
                               "upsampler", up_w, up_b);
  const int output = writer.add_tensor({1, patch * kFactor, patch * kFactor, kRGB},
                                       tflite::TensorType_FLOAT32, "output");
  writer.add_operator(kDepthToSpace, {upsampled}, {output},
                      options<tflite::DepthToSpaceOptionsT>([](auto& o) { o.block_size = kFactor; }));
  writer.set_inputs({input});
  writer.set_outputs({output});
  return {writer.finish(), b.parameters(), b.macs()};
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
    if (fixture) {
      write(dir + "/rfdn_f32.tflite", rfdn_network(64, 12, 4, 1.0f).bytes);
      write(dir + "/zero-residual.tflite", rfdn_network(64, 12, 4, 0.0f).bytes);
      write(dir + "/two-inputs.tflite", two_input_network());
      write(dir + "/non-integer-factor.tflite", non_integer_network());
      write(dir + "/four-channels.tflite", four_channel_network());
      // Patches of 8: no tile step on a photograph wider than 8.
      write(dir + "/patch-8.tflite", residual_network(8, 0.05f));
    } else {
      const Built network = rfdn_network(64, 50, 4, 1.0f);
      write(dir + "/rfdn_f32.tflite", network.bytes);
      std::printf("rfdn_f32.tflite: %llu parameters, %llu MACs per patch\n",
                  static_cast<unsigned long long>(network.parameters),
                  static_cast<unsigned long long>(network.macs));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sr_model_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
