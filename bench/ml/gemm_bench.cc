// Float and int8 matrix products of square sizes 256, 512 and 1024: ours
// against OpenBLAS (float, one thread and all threads), and int8 on one
// thread as ours runs against XNNPACK's requantised qs8 dense operator and,
// on x86, oneDNN's integer product (on Arm Debian's oneDNN has only its
// reference path, no fair measure).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <dlfcn.h>
#include <xnnpack.h>
#if !defined(__aarch64__)
#include <oneapi/dnnl/dnnl.h>
#endif

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_ratio.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"
#include "veltrix/ml/backend/tbb/sgemm.h"

extern "C" void openblas_set_num_threads(int);

namespace {

using ml::cpu::Matrix;

struct FloatCase {
  int n;
  std::vector<float> a, b, c;
  explicit FloatCase(int size) : n(size), a(size * size), b(size * size), c(size * size) {
    std::mt19937 rng(size);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& x : a) x = value(rng);
    for (float& x : b) x = value(rng);
  }
  Matrix<float> A() { return {n, n, a.data()}; }
  Matrix<float> B() { return {n, n, b.data()}; }
  Matrix<float> C() { return {n, n, c.data()}; }
};

struct Int8Case {
  int n;
  std::vector<int8_t> a, b, c;
  std::vector<int32_t> bias, c32;
  explicit Int8Case(int size)
      : n(size), a(size * size), b(size * size), c(size * size), bias(size, 0), c32(size * size) {
    std::mt19937 rng(size);
    std::uniform_int_distribution<int> value(-128, 127);
    for (int8_t& x : a) x = static_cast<int8_t>(value(rng));
    for (int8_t& x : b) x = static_cast<int8_t>(value(rng));
  }
};

void sgemm_serial(benchmark::State& state, int size) {
  FloatCase f(size);
  Matrix<float> C = f.C();
  for (auto _ : state) {
    ml::cpu::sgemm(f.A(), f.B(), Matrix<float>{}, C, ml::cpu::kBiasNone);
    benchmark::DoNotOptimize(f.c.data());
  }
}

void sgemm_tiled(benchmark::State& state, int size) {
  FloatCase f(size);
  Matrix<float> C = f.C();
  for (auto _ : state) {
    ml::tbb::sgemm(f.A(), f.B(), Matrix<float>{}, C, ml::cpu::kBiasNone);
    benchmark::DoNotOptimize(f.c.data());
  }
}

void openblas_sgemm(benchmark::State& state, int size, int threads) {
  FloatCase f(size);
  openblas_set_num_threads(threads);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0f, f.a.data(),
                size, f.b.data(), size, 0.0f, f.c.data(), size);
    benchmark::DoNotOptimize(f.c.data());
  }
}

// The int8 layer product as a dense layer runs it: weights prepared once
// for this processor, multiplied per call with per-tensor requantisation.
void int8_gemm(benchmark::State& state, int size) {
  Int8Case f(size);
  const auto handler = ml::cpu::make_weights_handler(Matrix<int8_t>{size, size, f.b.data()},
                                                     ml::cpu::processor_handler_features());
  Matrix<int8_t> C{size, size, f.c.data()};
  for (auto _ : state) {
    handler->multiply(Matrix<int8_t>{size, size, f.a.data()},
                      Matrix<int32_t>{1, size, f.bias.data()}, C, ml::cpu::kBiasPerColumn,
                      {1 << 30}, {12}, 1, {0}, {0}, 0, nullptr);
    benchmark::DoNotOptimize(f.c.data());
  }
}

// The same requantised int8 dense layer on XNNPACK: weights packed at
// creation, per-tensor scales, one thread.
void xnnpack_int8_gemm(benchmark::State& state, int size) {
  Int8Case f(size);
  if (xnn_initialize(nullptr) != xnn_status_success) {
    state.SkipWithError("xnn_initialize failed");
    return;
  }
  std::vector<int8_t> bt(f.b.size());
  for (int k = 0; k < size; ++k)
    for (int j = 0; j < size; ++j) bt[size_t(j) * size + k] = f.b[size_t(k) * size + j];
  xnn_operator_t op = nullptr;
  if (xnn_create_fully_connected_nc_qs8(size, size, size, size, 1, 1.0f, 1.0f, bt.data(),
                                        f.bias.data(), 0, 4096.0f, -128, 127, 0,
                                        &op) != xnn_status_success ||
      xnn_setup_fully_connected_nc_qs8(op, size, f.a.data(), f.c.data(), nullptr) !=
          xnn_status_success) {
    state.SkipWithError("XNNPACK qs8 dense operator failed");
    if (op) xnn_delete_operator(op);
    return;
  }
  for (auto _ : state) {
    xnn_run_operator(op, nullptr);
    benchmark::DoNotOptimize(f.c.data());
  }
  xnn_delete_operator(op);
}

#if !defined(__aarch64__)
// oneDNN's OpenMP runtime, asked for one thread; the runtime is its own
// dependency, so it is found at run time rather than linked.
bool set_openmp_threads(int threads) {
  using SetThreads = void (*)(int);
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set == nullptr) return false;
  set(threads);
  return true;
}

void dnnl_int8_gemm(benchmark::State& state, int size) {
  Int8Case f(size);
  if (!set_openmp_threads(1)) {
    state.SkipWithError("no OpenMP runtime to keep oneDNN on one thread");
    return;
  }
  const int32_t offset = 0;
  for (auto _ : state) {
    const dnnl_status_t status =
        dnnl_gemm_s8s8s32('N', 'N', 'F', size, size, size, 1.0f, f.a.data(), size, 1,
                          f.b.data(), size, 0, 0.0f, f.c32.data(), size, &offset);
    if (status != dnnl_success) state.SkipWithError("dnnl_gemm_s8s8s32 failed");
    benchmark::DoNotOptimize(f.c32.data());
  }
}
#endif

void register_all() {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  for (int size : {256, 512, 1024}) {
    const std::string n = std::to_string(size);
    benchmark::RegisterBenchmark(("sgemm_1thread_" + n + "/veltrix").c_str(), sgemm_serial, size)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("sgemm_1thread_" + n + "/openblas").c_str(), openblas_sgemm,
                                 size, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("sgemm_threads_" + n + "/veltrix").c_str(), sgemm_tiled, size)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("sgemm_threads_" + n + "/openblas").c_str(), openblas_sgemm,
                                 size, threads)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("s8gemm_1thread_" + n + "/veltrix").c_str(), int8_gemm, size)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("s8gemm_1thread_" + n + "/xnnpack").c_str(), xnnpack_int8_gemm,
                                 size)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
#if !defined(__aarch64__)
    benchmark::RegisterBenchmark(("s8gemm_1thread_" + n + "/onednn").c_str(), dnnl_int8_gemm,
                                 size)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
  }
}

const bool registered = (register_all(), true);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
