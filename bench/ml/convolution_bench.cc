// The convolution family on the face-detection model's layer shapes: ours
// against XNNPACK's NHWC convolution (one thread and all threads), and the
// whole folded model's inference time on one thread and on all threads.
#include <benchmark/benchmark.h>
#include <pthreadpool.h>
#include <xnnpack.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/inputs.h"
#include "bench/ml/graph_inputs.h"
#include "bench/reference_ratio.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"

namespace {

using bench::random_floats;

// One SAME-padded float layer of stride 1: H × W × C in, OC out (OC = C
// for depthwise), a K × K filter.
struct Layer {
  const char* name;
  int H, W, C, OC, K;
  // Depthwise filters hold K * K * C values, dense ones K * K * C * OC, so this flag decides the
  // weight count, the filter layout and the grouping.
  bool depthwise;
};

// K is odd in every row, which the symmetric K / 2 padding in xnnpack() relies on to keep the
// output at H × W.
const Layer kLayers[] = {
    {"conv3x3_16x16x88_to_32", 16, 16, 88, 32, 3, false},
    {"conv3x3_8x8x96_to_96", 8, 8, 96, 96, 3, false},
    {"depthwise3x3_64x64x24", 64, 64, 24, 24, 3, true},
    {"depthwise3x3_16x16x88", 16, 16, 88, 88, 3, true},
};

// Tensors are built and the layer is prepared before the loop, so only run() is timed; `type`
// picks the single-threaded or the threaded operator.
void ours(benchmark::State& state, Layer l, ml::BackendType type) {
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("bench");
  int output = 0;
  const bench_graph::ConvolutionLayer layer = bench_graph::add_float_convolution(
      graph, {l.H, l.W, l.C, l.OC, l.K, 1, l.depthwise}, &output);
  for (auto _ : state) {
    layer.run(type);
    benchmark::DoNotOptimize(graph->tensor(output)->data());
  }
}

// Uses the same seeds as add_float_convolution (1 input, 2 weights, 3 bias), so both sides compute
// on equal values. Creating and setting up the operator stays outside the timing.
void xnnpack(benchmark::State& state, Layer l, int threads) {
  if (xnn_initialize(nullptr) != xnn_status_success) {
    state.SkipWithError("xnn_initialize failed");
    return;
  }
  const auto in = random_floats(l.H * l.W * l.C, 1);
  const auto weights = random_floats(l.K * l.K * l.C * (l.depthwise ? 1 : l.OC), 2);
  const auto bias = random_floats(l.OC, 3);
  std::vector<float> out(static_cast<size_t>(l.H) * l.W * l.OC);
  // Its dense filter layout is [OC][K][K][C]; the depthwise one [K][K][C]
  // matches ours.
  std::vector<float> kernel(weights.size());
  if (l.depthwise) {
    kernel = weights;
  } else {
    // k runs over the K × K filter positions as one index. In the first layer (K 3, C 88, OC 32),
    // k 1, c 2, o 3 reads weights[(88 + 2) * 32 + 3 = 2883] and writes kernel[(27 + 1) * 88 + 2 =
    // 2466].
    for (int k = 0; k < l.K * l.K; ++k)
      for (int c = 0; c < l.C; ++c)
        for (int o = 0; o < l.OC; ++o)
          kernel[(static_cast<size_t>(o) * l.K * l.K + k) * l.C + c] =
              weights[(static_cast<size_t>(k) * l.C + c) * l.OC + o];
  }
  // For K 3 this is 1 on each side: 16 + 2 - 3 + 1 = 16, the SAME size at stride 1.
  const uint32_t pad = static_cast<uint32_t>(l.K / 2);
  xnn_operator_t op = nullptr;
  // Depthwise is C groups of one channel in and one out; dense is a single group of C in and OC
  // out. The output range 0 to INFINITY is the ReLU that our layer applies.
  const xnn_status created = xnn_create_convolution2d_nhwc_f32(
      pad, pad, pad, pad, l.K, l.K, 1, 1, 1, 1, l.depthwise ? l.C : 1,
      l.depthwise ? 1 : l.C, l.depthwise ? 1 : l.OC, l.C, l.OC, kernel.data(), bias.data(), 0.0f,
      INFINITY, l.depthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0, &op);
  if (created != xnn_status_success) {
    state.SkipWithError("xnn_create_convolution2d_nhwc_f32 failed");
    return;
  }
  // A null pool keeps the operator on the calling thread.
  pthreadpool_t pool = threads > 1 ? pthreadpool_create(threads) : nullptr;
  // Setup stores the in and out pointers, so neither vector may be resized before the runs. On
  // failure the loop below makes no iterations, and control still reaches the cleanup.
  if (xnn_setup_convolution2d_nhwc_f32(op, 1, l.H, l.W, in.data(), out.data(), pool) !=
      xnn_status_success)
    state.SkipWithError("xnn_setup_convolution2d_nhwc_f32 failed");
  for (auto _ : state) {
    xnn_run_operator(op, pool);
    benchmark::DoNotOptimize(out.data());
  }
  xnn_delete_operator(op);
  if (pool) pthreadpool_destroy(pool);
}

// The CPU back end with the multi-threaded operator flavour.
class ThreadedCPUBackend : public ml::cpu::CPUBackend {
 public:
  using CPUBackend::CPUBackend;
  // The reported type is all that differs from the base class.
  ml::BackendType type() override { return ml::kBackendTBB; }
};

// Parsing, preparation and filling the input happen once; the loop times inference alone.
void face_detection(benchmark::State& state, bool threaded) {
  std::ifstream file(VELTRIX_FACE_DETECTION_MODEL, std::ios::binary);
  const std::vector<uint8_t> model((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  // A file that cannot be opened also reads as no bytes, so this covers both a missing and an
  // empty model.
  if (model.empty()) {
    state.SkipWithError("face-detection model not fetched");
    return;
  }
  auto network = ml::parse_tflite(model.data(), model.size());
  std::shared_ptr<ml::Backend> backend =
      threaded ? std::make_shared<ThreadedCPUBackend>(network)
               : std::make_shared<ml::cpu::CPUBackend>(network);
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  ml::Tensor* input = network->input(0, 0);
  const auto pixels = random_floats(static_cast<size_t>(input->elements()), 4);
  // Copies four bytes per element, so the model's first input has to be float32.
  std::memcpy(input->data(), pixels.data(), pixels.size() * sizeof(float));
  for (auto _ : state) {
    interpreter.run(nullptr);
    benchmark::DoNotOptimize(network->output(0, 0)->data());
  }
}

void register_all() {
  // May be 0 when the count is unknown; xnnpack() then runs without a pool. Our threaded runs
  // don't take this number.
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  for (const Layer& l : kLayers) {
    const std::string n = l.name;
    // Wall-clock time is used because the main thread's CPU time would leave out work done on pool
    // threads.
    benchmark::RegisterBenchmark((n + "_1thread/veltrix").c_str(), ours, l, ml::kBackendCPU)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark((n + "_1thread/xnnpack").c_str(), xnnpack, l, 1)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark((n + "_threads/veltrix").c_str(), ours, l, ml::kBackendTBB)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark((n + "_threads/xnnpack").c_str(), xnnpack, l, threads)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("face_detection_1thread/veltrix", face_detection, false)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("face_detection_threads/veltrix", face_detection, true)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Initialising this constant registers the benchmarks before main starts; the comma expression
// just turns the void call into a value.
const bool registered = (register_all(), true);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
