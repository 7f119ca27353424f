// The int8 convolutions of a full-width MobileNet SSD at 300 × 300 (3 × 3
// depthwise of stride 1 and 2, 1 × 1 pointwise), per-channel weight scales
// and Relu6: ours against XNNPACK's per-channel (qc8) NHWC convolution with
// the same clamp, on one thread and on all threads (XNNPACK on its thread
// pool; ours through the multi-threaded back end, whose int8 pointwise
// product runs on the calling thread).
#include <benchmark/benchmark.h>
#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ml/graph_inputs.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/tensor.h"

namespace {

using bench_graph::add_tensor;

// H × W × C in, SAME padding, stride S; a K × K depthwise filter (OC = C)
// or a 1 × 1 one to OC channels.
struct Layer {
  const char* name;
  // Depthwise rows must keep OC equal to C: make_data sizes the weights from C but the scales and
  // bias from OC.
  int H, W, C, OC, K, S;
  bool depthwise;
};

const Layer kLayers[] = {
    {"int8_depthwise3x3_s1_150x150x32", 150, 150, 32, 32, 3, 1, true},
    {"int8_depthwise3x3_s2_150x150x64", 150, 150, 64, 64, 3, 2, true},
    {"int8_depthwise3x3_s1_38x38x256", 38, 38, 256, 256, 3, 1, true},
    {"int8_depthwise3x3_s2_38x38x256", 38, 38, 256, 256, 3, 2, true},
    {"int8_depthwise3x3_s1_19x19x512", 19, 19, 512, 512, 3, 1, true},
    // Channel counts off the 16-channel blocks take the direct path.
    {"int8_depthwise3x3_s1_64x64x24", 64, 64, 24, 24, 3, 1, true},
    {"int8_depthwise3x3_s2_64x64x40", 64, 64, 40, 40, 3, 2, true},
    {"int8_conv1x1_38x38x256_to_256", 38, 38, 256, 256, 1, 1, false},
    {"int8_conv1x1_19x19x512_to_512", 19, 19, 512, 512, 1, 1, false},
};

// The quantisation both sides use.
constexpr float kInputScale = 0.02f, kOutputScale = 0.05f;
// With the output zero point at -128, the lowest int8 value stands for real 0, which is also the
// lower bound of Relu6. The upper bound is 6 / 0.05 = 120 steps higher, at -8.
constexpr int8_t kInputZero = -3, kOutputZero = -128;

// Division rounded up: 150 pixels at stride 2 give (150 + 1) / 2 = 75.
int out_size(int in, int s) { return (in + s - 1) / s; }

// TensorFlow's SAME: the odd pixel of padding goes after.
int leading_pad(int in, int k, int s) {
  // The padding that lets the last window fit. For 150 pixels, a filter of 3 and stride 2 it is 74
  // × 2 + 3 - 150 = 1, so 0 goes before and 1 after; at stride 1 it is 2, one on each side. The
  // maximum covers filters smaller than the stride, where the sum can be negative.
  const int total = std::max((out_size(in, s) - 1) * s + k - in, 0);
  return total / 2;
}

struct Data {
  std::vector<int8_t> input, weights;  // weights [K][K][C][OC], OC = 1 for depthwise
  std::vector<float> weight_scales;    // per output channel
  std::vector<int32_t> bias;
};

// The fixed seed makes both sides receive identical data for a layer. Input, weights and bias draw
// from one generator in turn, so reordering these steps changes the values.
Data make_data(const Layer& l) {
  std::mt19937 rng(17);
  Data d;
  d.input.resize(static_cast<size_t>(l.H) * l.W * l.C);
  for (auto& v : d.input) v = static_cast<int8_t>(rng());
  d.weights.resize(static_cast<size_t>(l.K) * l.K * l.C * (l.depthwise ? 1 : l.OC));
  // The remainder lies in 0 to 254, so weights span -127 to 127 and -128 never occurs, which keeps
  // the range symmetric around the zero point of 0.
  for (auto& v : d.weights) v = static_cast<int8_t>(static_cast<int>(rng() % 255) - 127);
  // Scales climb from 0.002 to 0.00296 and start again after 97 channels, so neighbouring channels
  // need different requantisation factors.
  for (int c = 0; c < l.OC; ++c) d.weight_scales.push_back(0.002f + 0.00001f * (c % 97));
  for (int c = 0; c < l.OC; ++c) d.bias.push_back(static_cast<int32_t>(rng() % 4001) - 2000);
  return d;
}

ml::QuantizationParameters per_tensor(float scale, int64_t zero) {
  ml::QuantizationParameters q;
  q.scale = {scale};
  q.zero_point = {zero};
  return q;
}

void ours(benchmark::State& state, Layer l, ml::BackendType backend) {
  const Data d = make_data(l);
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("bench");
  const int OH = out_size(l.H, l.S), OW = out_size(l.W, l.S);
  const int input = add_tensor(graph, ml::kTensorI8, {1, l.H, l.W, l.C}, d.input,
                               per_tensor(kInputScale, kInputZero));
  const int output = add_tensor(graph, ml::kTensorI8, {1, OH, OW, l.OC}, std::vector<int8_t>{},
                                per_tensor(kOutputScale, kOutputZero));
  // Per-channel weight scales, with dimension 3 of the weight tensor as the channel axis. All zero
  // points are 0; XNNPACK's qc8 operator takes no weight zero points and assumes the same.
  ml::QuantizationParameters qw;
  qw.scale = d.weight_scales;
  qw.zero_point.assign(l.OC, 0);
  qw.quantized_dimension = 3;
  ml::QuantizationParameters qb;
  // The bias scale is the product of weight and input scale, so the int32 bias adds directly to
  // the accumulated products. For channel 0 that is 0.002 × 0.02 = 0.00004.
  for (float s : d.weight_scales) qb.scale.push_back(s * kInputScale);
  qb.zero_point.assign(l.OC, 0);
  const int bias = add_tensor(graph, ml::kTensorI32, {l.OC}, d.bias, qb);
  const bench_graph::ConvolutionShape shape{l.H, l.W, l.C, l.OC, l.K, l.S, l.depthwise};
  const bench_graph::ConvolutionLayer layer =
      bench_graph::add_convolution(graph, shape, ml::kActivationRelu6);
  layer.connect(input, output,
                add_tensor(graph, ml::kTensorI8, shape.weight_shape(), d.weights, qw), bias);
  for (auto _ : state) {
    layer.run(backend);
    benchmark::DoNotOptimize(graph->tensor(output)->data());
  }
}

void xnnpack(benchmark::State& state, Layer l, int threads) {
  if (xnn_initialize(nullptr) != xnn_status_success) {
    state.SkipWithError("xnn_initialize failed");
    return;
  }
  const Data d = make_data(l);
  const int OH = out_size(l.H, l.S), OW = out_size(l.W, l.S);
  std::vector<int8_t> out(static_cast<size_t>(OH) * OW * l.OC);
  // Its dense filter layout is [OC][K][K][C]; the depthwise one [K][K][C]
  // is ours.
  std::vector<int8_t> kernel(d.weights.size());
  if (l.depthwise) {
    kernel = d.weights;
  } else {
    // Moves the output channel from the innermost to the outermost position; k counts filter
    // positions row by row. In the 256 to 256 pointwise layer, input channel 2 of output channel 1
    // moves from index 2 × 256 + 1 = 513 to 1 × 256 + 2 = 258.
    for (int k = 0; k < l.K * l.K; ++k)
      for (int c = 0; c < l.C; ++c)
        for (int o = 0; o < l.OC; ++o)
          kernel[(static_cast<size_t>(o) * l.K * l.K + k) * l.C + c] =
              d.weights[(static_cast<size_t>(k) * l.C + c) * l.OC + o];
  }
  const uint32_t top = static_cast<uint32_t>(leading_pad(l.H, l.K, l.S));
  const uint32_t left = static_cast<uint32_t>(leading_pad(l.W, l.K, l.S));
  // The rest of the total padding after the leading share. This has no clamp at zero, so it relies
  // on K being at least S, which holds for every row of kLayers.
  const uint32_t bottom = static_cast<uint32_t>((OH - 1) * l.S + l.K - l.H) - top;
  const uint32_t right = static_cast<uint32_t>((OW - 1) * l.S + l.K - l.W) - left;
  // Relu6 as our depthwise clamp reads it.
  const int8_t top_value = static_cast<int8_t>(
      std::min(127, static_cast<int>(std::round(6.0f / kOutputScale)) + kOutputZero));
  xnn_operator_t op = nullptr;
  // Depthwise is expressed as C groups of one input and one output channel, pointwise as a single
  // group of C to OC. The pixel strides C and OC mean packed NHWC, and kOutputZero as the lower
  // clamp is real 0.
  const xnn_status created = xnn_create_convolution2d_nhwc_qc8(
      top, right, bottom, left, l.K, l.K, l.S, l.S, 1, 1, l.depthwise ? l.C : 1,
      l.depthwise ? 1 : l.C, l.depthwise ? 1 : l.OC, l.C, l.OC, kInputZero, kInputScale,
      d.weight_scales.data(), kernel.data(), d.bias.data(), kOutputZero, kOutputScale,
      kOutputZero, top_value, l.depthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0, &op);
  if (created != xnn_status_success) {
    state.SkipWithError("xnn_create_convolution2d_nhwc_qc8 failed");
    return;
  }
  // A null pool means the calling thread does the work. That also covers a thread count of 0,
  // which hardware_concurrency may return when it cannot tell.
  pthreadpool_t pool = threads > 1 ? pthreadpool_create(threads) : nullptr;
  // There is no early return on failure: once an error is recorded the loop below runs no
  // iterations, and the operator and pool are still released.
  if (xnn_setup_convolution2d_nhwc_qc8(op, 1, l.H, l.W, d.input.data(), out.data(), pool) !=
      xnn_status_success)
    state.SkipWithError("xnn_setup_convolution2d_nhwc_qc8 failed");
  for (auto _ : state) {
    xnn_run_operator(op, pool);
    benchmark::DoNotOptimize(out.data());
  }
  xnn_delete_operator(op);
  if (pool) pthreadpool_destroy(pool);
}

void register_all() {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  for (const Layer& l : kLayers) {
    const std::string n = l.name;
    // Wall time is used throughout, since CPU time of the calling thread would leave out work done
    // by pool threads. The two names that share a prefix form one comparison.
    benchmark::RegisterBenchmark((n + "_1thread/veltrix").c_str(), ours, l, ml::kBackendCPU)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((n + "_1thread/xnnpack").c_str(), xnnpack, l, 1)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((n + "_threads/veltrix").c_str(), ours, l, ml::kBackendTBB)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((n + "_threads/xnnpack").c_str(), xnnpack, l, threads)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
}

// Initialising this constant registers the benchmarks before main starts. It must stay below
// kLayers and register_all, which it uses.
const bool registered = (register_all(), true);

}  // namespace
