// The engine's dense, batch matrix product, softmax and GELU operators on
// transformer-sized shapes, one thread on each side: dense and softmax
// against XNNPACK (fully connected, softmax), the batch product and GELU
// (its tanh form) against oneDNN (matmul with a batch dimension, eltwise).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthreadpool.h>
#include <xnnpack.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <oneapi/dnnl/dnnl.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "bench/ml/graph_inputs.h"
#include "bench/reference_ratio.h"
#include "veltrix/ml/backend/cpu/activation.h"
#include "veltrix/ml/backend/cpu/batch_mat_mul.h"
#include "veltrix/ml/backend/cpu/dense.h"
#include "veltrix/ml/backend/cpu/gelu.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"

namespace {

using bench::random_floats;
using bench_graph::add_tensor;

// The operators' inputs lie in [-3, 3].
constexpr float kRange = 3.0f;

// oneDNN's OpenMP runtime, asked for one thread.
bool onednn_one_thread(benchmark::State& state) {
  using SetThreads = void (*)(int);
  // The lookup searches the libraries already loaded into the process, so this code calls the
  // OpenMP runtime without including its header. A null result means no loaded library exports the
  // function; the benchmark is then skipped rather than timed on an unknown number of threads.
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set == nullptr) {
    state.SkipWithError("no OpenMP runtime to keep oneDNN on one thread");
    return false;
  }
  set(1);
  // Callers test this result before they create an oneDNN engine or primitive, so the thread count
  // is set by the time oneDNN chooses an implementation.
  return true;
}

// Safe to repeat: the library may enter a benchmark function several times while it settles on an
// iteration count, and XNNPACK initialises itself once per process.
bool xnnpack_ready(benchmark::State& state) {
  if (xnn_initialize(nullptr) == xnn_status_success) return true;
  state.SkipWithError("xnn_initialize failed");
  return false;
}

// M rows of K inputs to N outputs.
struct DenseShape {
  int M, K, N;
};

// Builds a one-node graph by hand. The sizes, the seeds 1, 2 and 3 and the range given to
// random_floats are the same as in dense_xnnpack; change them on both sides together, or the two
// times stop describing the same job.
void dense_ours(benchmark::State& state, DenseShape s) {
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("bench");
  const int input = add_tensor(graph, {s.M, s.K}, random_floats(size_t(s.M) * s.K, 1, kRange));
  // The output gets a shape but no values; dense_execute fills it.
  const int output = add_tensor(graph, {s.M, s.N}, {});
  // The node's shape is {outputs, inputs}, while the weight tensor below is laid out {inputs,
  // outputs}. For the classifier head that is {1000, 1024} here against {1024, 1000} there.
  auto* node = graph->add_node<ml::DenseNode>(std::vector<int>{s.N, s.K}, ml::kActivationLinear);
  node->set_weight_handle(
      add_tensor(graph, {s.K, s.N}, random_floats(size_t(s.K) * s.N, 2, kRange)));
  node->set_bias_handle(add_tensor(graph, {s.N}, random_floats(s.N, 3, kRange)));
  node->inputs() = {input};
  node->outputs() = {output};
  // Runs once, after the weights, bias, input and output are connected, and stays outside the loop
  // so that only execution is timed.
  ml::cpu::dense_prepare(node);
  for (auto _ : state) {
    ml::cpu::dense_execute(node);
    benchmark::DoNotOptimize(graph->tensor(output)->data());
  }
}

void dense_xnnpack(benchmark::State& state, DenseShape s) {
  if (!xnnpack_ready(state)) return;
  const auto in = random_floats(size_t(s.M) * s.K, 1, kRange);
  const auto weights = random_floats(size_t(s.K) * s.N, 2, kRange);  // [K][N], as ours
  const auto bias = random_floats(s.N, 3, kRange);
  std::vector<float> out(size_t(s.M) * s.N);
  xnn_operator_t op = nullptr;
  // XNNPACK expects [N][K] weights by default; the transpose flag makes it read the [K][N] layout
  // instead. The strides equal the channel counts, so rows are packed without gaps, and the
  // infinite bounds switch clamping off to match the linear activation of dense_ours. If creation
  // fails, the short circuit keeps setup from seeing a null operator.
  if (xnn_create_fully_connected_nc_f32(s.K, s.N, s.K, s.N, weights.data(), bias.data(),
                                        -INFINITY, INFINITY, XNN_FLAG_TRANSPOSE_WEIGHTS,
                                        &op) != xnn_status_success ||
      xnn_setup_fully_connected_nc_f32(op, s.M, in.data(), out.data(), nullptr) !=
          xnn_status_success) {
    state.SkipWithError("XNNPACK fully connected failed");
    return;
  }
  for (auto _ : state) {
    // Setup has already bound the batch size and both buffers, so each iteration is the bare run.
    // A null thread pool keeps the work on the calling thread.
    xnn_run_operator(op, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  xnn_delete_operator(op);
}

// B slices of M × K times K × N.
struct BatchShape {
  int B, M, K, N;
};

// Both factors are ordinary graph inputs here, unlike the dense case, where the second one is
// attached as a weight. With kScores, 6 × 375 × 64 times 6 × 64 × 375 gives 6 × 375 × 375.
void batch_ours(benchmark::State& state, BatchShape s) {
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("bench");
  const int x =
      add_tensor(graph, {s.B, s.M, s.K}, random_floats(size_t(s.B) * s.M * s.K, 1, kRange));
  const int y =
      add_tensor(graph, {s.B, s.K, s.N}, random_floats(size_t(s.B) * s.K * s.N, 2, kRange));
  const int output = add_tensor(graph, {s.B, s.M, s.N}, {});
  auto* node = graph->add_node<ml::BatchMatMulNode>(std::vector<int>{s.B, s.M, s.K},
                                                    std::vector<int>{s.B, s.K, s.N}, 0, 0);
  node->inputs() = {x, y};
  node->outputs() = {output};
  ml::cpu::batch_mat_mul_prepare(node);
  for (auto _ : state) {
    ml::cpu::batch_mat_mul_execute(node);
    benchmark::DoNotOptimize(graph->tensor(output)->data());
  }
}

void batch_onednn(benchmark::State& state, BatchShape s) {
  if (!onednn_one_thread(state)) return;
  using dt = dnnl::memory::data_type;
  using tag = dnnl::memory::format_tag;
  // The dnnl::memory objects below wrap these vectors without copying them, so the vectors must
  // outlive the last execute and must not be resized in between.
  auto x = random_floats(size_t(s.B) * s.M * s.K, 1, kRange);
  auto y = random_floats(size_t(s.B) * s.K * s.N, 2, kRange);
  std::vector<float> out(size_t(s.B) * s.M * s.N);
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  // The abc tag fixes plain row-major order for all three tensors. oneDNN therefore reads and
  // writes the vectors directly, and any internal repacking it chooses counts towards its time.
  const dnnl::memory::desc a({s.B, s.M, s.K}, dt::f32, tag::abc);
  const dnnl::memory::desc b({s.B, s.K, s.N}, dt::f32, tag::abc);
  const dnnl::memory::desc c({s.B, s.M, s.N}, dt::f32, tag::abc);
  // Choosing the implementation and creating the primitive happen before the loop; the iterations
  // only execute it.
  const dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(a, b, c), engine);
  const dnnl::matmul product(pd);
  dnnl::memory ma(a, engine, x.data()), mb(b, engine, y.data()), mc(c, engine, out.data());
  for (auto _ : state) {
    product.execute(stream, {{DNNL_ARG_SRC, ma}, {DNNL_ARG_WEIGHTS, mb}, {DNNL_ARG_DST, mc}});
    // execute may return before the work is finished on some runtimes; waiting makes the iteration
    // cover the whole product.
    stream.wait();
    benchmark::DoNotOptimize(out.data());
  }
}

// Rows of the innermost dimension.
struct RowsShape {
  int rows, columns;
};

// Softmax works on the two tensors directly, so there is no node to add and no prepare step. The
// output has the input's shape, and each row is normalised on its own.
void softmax_ours(benchmark::State& state, RowsShape s) {
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("bench");
  const int input =
      add_tensor(graph, {s.rows, s.columns}, random_floats(size_t(s.rows) * s.columns, 1, kRange));
  const int output = add_tensor(graph, {s.rows, s.columns}, {});
  for (auto _ : state) {
    ml::cpu::softmax(graph->tensor(input), graph->tensor(output), nullptr);
    benchmark::DoNotOptimize(graph->tensor(output)->data());
  }
}

void softmax_xnnpack(benchmark::State& state, RowsShape s) {
  if (!xnnpack_ready(state)) return;
  const auto in = random_floats(size_t(s.rows) * s.columns, 1, kRange);
  std::vector<float> out(in.size());
  xnn_operator_t op = nullptr;
  // Channels, input stride and output stride are all the column count: one softmax spans one
  // packed row, and the row count given to setup is the batch size. For kScoreRows that means 2250
  // separate softmaxes over 375 values.
  if (xnn_create_softmax_nc_f32(s.columns, s.columns, s.columns, 0, &op) != xnn_status_success ||
      xnn_setup_softmax_nc_f32(op, s.rows, in.data(), out.data(), nullptr) !=
          xnn_status_success) {
    state.SkipWithError("XNNPACK softmax failed");
    return;
  }
  for (auto _ : state) {
    xnn_run_operator(op, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  xnn_delete_operator(op);
}

// Unlike softmax, GELU goes through a node, which must have its input and output set before
// gelu_prepare. Input size, seed and range repeat those of gelu_onednn.
void gelu_ours(benchmark::State& state, RowsShape s) {
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("bench");
  const int input =
      add_tensor(graph, {s.rows, s.columns}, random_floats(size_t(s.rows) * s.columns, 1, kRange));
  const int output = add_tensor(graph, {s.rows, s.columns}, {});
  auto* node = graph->add_node<ml::GELUNode>(1);
  node->inputs() = {input};
  node->outputs() = {output};
  ml::cpu::gelu_prepare(node);
  for (auto _ : state) {
    ml::cpu::gelu_execute(node);
    benchmark::DoNotOptimize(graph->tensor(output)->data());
  }
}

void gelu_onednn(benchmark::State& state, RowsShape s) {
  if (!onednn_one_thread(state)) return;
  auto in = random_floats(size_t(s.rows) * s.columns, 1, kRange);
  std::vector<float> out(in.size());
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const dnnl::memory::desc md({s.rows, s.columns}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::ab);
  // Inference mode tells oneDNN that no backward pass will follow. The two trailing zeros are the
  // generic alpha and beta parameters of eltwise, which the tanh form of GELU does not use.
  const dnnl::eltwise_forward::primitive_desc pd(
      dnnl::eltwise_forward::desc(dnnl::prop_kind::forward_inference,
                                  dnnl::algorithm::eltwise_gelu_tanh, md, 0.0f, 0.0f),
      engine);
  const dnnl::eltwise_forward gelu(pd);
  // Source and destination share one descriptor but wrap separate vectors, so the input is not
  // overwritten and every iteration reads the same values.
  dnnl::memory src(md, engine, in.data()), dst(md, engine, out.data());
  for (auto _ : state) {
    gelu.execute(stream, {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}});
    stream.wait();
    benchmark::DoNotOptimize(out.data());
  }
}

// A classifier head, and a speech transformer's feed-forward layer and
// attention scores (6 heads over 1500 frames would be the full model; 375
// frames keeps one run short).
const DenseShape kHead{1, 1024, 1000};
const DenseShape kFeedForward{375, 384, 1536};
// Six heads of width 64 make 6 × 64 = 384, the input width of kFeedForward.
const BatchShape kScores{6, 375, 64, 375};
// The batch product's 6 × 375 × 375 output with heads and frames flattened into 2250 rows, so
// softmax runs over the last dimension.
const RowsShape kScoreRows{6 * 375, 375};
// The shape of the feed-forward layer's output, 375 rows of 1536, where the activation would be
// applied.
const RowsShape kHidden{375, 1536};

// The part of a name before the last slash pairs the two sides: run_with_reference_ratios compares
// names with the same prefix, so a typo in one of them silently drops the ratio line. The sizes in
// the names are typed by hand and must follow the shape constants.
void register_all() {
  auto add = [](const std::string& name, auto fn, auto shape) {
    // The shape is stored with the benchmark and handed to the function after the state on each
    // call. The generic parameters let one lambda serve all three shape types.
    benchmark::RegisterBenchmark(name.c_str(), fn, shape)->Unit(benchmark::kMillisecond);
  };
  add("dense_1x1024_to_1000/veltrix", dense_ours, kHead);
  add("dense_1x1024_to_1000/xnnpack", dense_xnnpack, kHead);
  add("dense_375x384_to_1536/veltrix", dense_ours, kFeedForward);
  add("dense_375x384_to_1536/xnnpack", dense_xnnpack, kFeedForward);
  add("batch_matmul_6x375x64x375/veltrix", batch_ours, kScores);
  add("batch_matmul_6x375x64x375/onednn", batch_onednn, kScores);
  add("softmax_2250x375/veltrix", softmax_ours, kScoreRows);
  add("softmax_2250x375/xnnpack", softmax_xnnpack, kScoreRows);
  add("gelu_375x1536/veltrix", gelu_ours, kHidden);
  add("gelu_375x1536/onednn", gelu_onednn, kHidden);
}

}  // namespace

// Registration has to come first, because the call below runs whatever is registered at that
// moment.
int main(int argc, char** argv) {
  register_all();
  return bench::run_with_reference_ratios(argc, argv);
}
