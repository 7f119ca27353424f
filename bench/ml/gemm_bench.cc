// Float and int8 matrix products of square sizes 256, 512 and 1024: ours
// against OpenBLAS (float, one thread and all threads), and int8 as ours
// runs against XNNPACK's requantised qs8 dense operator and, on x86,
// oneDNN's integer product (on Arm Debian's oneDNN has only its reference
// path, no fair measure): on one thread, and as one product per thread on
// all threads at once (our int8 product runs on its caller's thread). On
// x86 each body this processor can run is also timed by name
// ("<case>/veltrix_<body>"), so a machine with VNNI measures the AVX-512BW
// body too.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <dlfcn.h>
#include <xnnpack.h>
#if !defined(__aarch64__)
#include <oneapi/dnnl/dnnl.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/cpu_features.h"
#include "bench/reference_ratio.h"
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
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

// One micro-kernel forced over the whole product, as sgemm runs it.
void sgemm_body(benchmark::State& state, int size, ml::cpu::SgemmKernel kernel) {
  FloatCase f(size);
  const ml::cpu::SgemmRange range{0, uint64_t(size), 0, uint64_t(size)};
  for (auto _ : state) {
    std::fill(f.c.begin(), f.c.end(), 0.0f);
    kernel(range, size, size, size, f.a.data(), f.b.data(), f.c.data());
    benchmark::DoNotOptimize(f.c.data());
  }
}

// The tiled driver's 64 × 64 blocks on oneTBB with one micro-kernel forced.
void sgemm_body_tiled(benchmark::State& state, int size, ml::cpu::SgemmKernel kernel) {
  FloatCase f(size);
  constexpr int kTile = 64;
  const int tiles = (size + kTile - 1) / kTile;
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range2d<int>(0, tiles, 1, 0, tiles, 1),
        [&](const tbb::blocked_range2d<int>& r) {
          for (int tr = r.rows().begin(); tr < r.rows().end(); ++tr)
            for (int tc = r.cols().begin(); tc < r.cols().end(); ++tc) {
              const ml::cpu::SgemmRange range{uint64_t(tr) * kTile,
                                              uint64_t(std::min(tr * kTile + kTile, size)),
                                              uint64_t(tc) * kTile,
                                              uint64_t(std::min(tc * kTile + kTile, size))};
              for (uint64_t i = range.row_begin; i < range.row_end; ++i)
                std::fill(f.c.data() + i * size + range.column_begin,
                          f.c.data() + i * size + range.column_end, 0.0f);
              kernel(range, size, size, size, f.a.data(), f.b.data(), f.c.data());
            }
        },
        tbb::simple_partitioner());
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

// One product per thread on `copies` threads at once (1: the calling
// thread alone); each copy has its own inputs and output.
void concurrently(int copies, const std::function<void(int)>& product) {
  if (copies == 1) return product(0);
  tbb::parallel_for(tbb::blocked_range<int>(0, copies, 1),
                    [&](const tbb::blocked_range<int>& r) {
                      for (int i = r.begin(); i < r.end(); ++i) product(i);
                    },
                    tbb::simple_partitioner());
}

std::vector<std::unique_ptr<Int8Case>> int8_cases(int size, int copies) {
  std::vector<std::unique_ptr<Int8Case>> cases;
  for (int i = 0; i < copies; ++i) cases.push_back(std::make_unique<Int8Case>(size));
  return cases;
}

// The layer product as the prepared handler runs it, `copies` at once.
void int8_gemm_copies(benchmark::State& state, int size, int copies) {
  auto cases = int8_cases(size, copies);
  const auto handler = ml::cpu::make_weights_handler(
      Matrix<int8_t>{size, size, cases[0]->b.data()}, ml::cpu::processor_handler_features());
  for (auto _ : state) {
    concurrently(copies, [&](int i) {
      Int8Case& f = *cases[i];
      Matrix<int8_t> C{size, size, f.c.data()};
      handler->multiply(Matrix<int8_t>{size, size, f.a.data()},
                        Matrix<int32_t>{1, size, f.bias.data()}, C, ml::cpu::kBiasPerColumn,
                        {1 << 30}, {12}, 1, {0}, {0}, 0, nullptr);
    });
    benchmark::DoNotOptimize(cases[0]->c.data());
  }
}

// The same frame with one x86 body forced: "avx512" over weights widened
// once as the handler prepares them, the others over the stored transpose.
void int8_gemm_body(benchmark::State& state, int size, int copies, std::string body) {
  auto cases = int8_cases(size, copies);
  std::vector<int8_t> bt(cases[0]->b.size());
  for (int k = 0; k < size; ++k)
    for (int j = 0; j < size; ++j) bt[size_t(j) * size + k] = cases[0]->b[size_t(k) * size + j];
  const Matrix<int8_t> B{size, size, bt.data()};
  const std::vector<int32_t> column_sums = Matrix<int8_t>{size, size, bt.data()}.sum_rows<int32_t>();
  ml::cpu::NtPreparedWeights widened;
  ml::cpu::lowp::NtKernel kernel = nullptr;
#if defined(__x86_64__)
  if (body == "avx512") {
    widened.widened.resize(size_t(ml::cpu::lowp::avx512::packed_weight_values(size, size)));
    ml::cpu::lowp::avx512::pack_weights(size, size, bt.data(), widened.widened.data());
  }
  if (body == "avx2") kernel = ml::cpu::lowp::avx2::nt_kernel;
  if (body == "avx512vnni") kernel = ml::cpu::lowp::avx512vnni::nt_kernel;
#endif
  for (auto _ : state) {
    concurrently(copies, [&](int i) {
      Int8Case& f = *cases[i];
      Matrix<int8_t> C{size, size, f.c.data()};
      const Matrix<int8_t> A{size, size, f.a.data()};
      const Matrix<int32_t> bias{1, size, f.bias.data()};
      if (kernel)
        ml::cpu::gemm_lowp_nt_frame(kernel, A, B, bias, C, ml::cpu::kBiasPerColumn, {1 << 30},
                                    {12}, 1, {0}, {0}, 0, nullptr, &column_sums);
      else
        ml::cpu::gemm_lowp_nt(A, B, bias, C, ml::cpu::kBiasPerColumn, {1 << 30}, {12}, 1, {0},
                              {0}, 0, nullptr, &column_sums, &widened);
    });
    benchmark::DoNotOptimize(cases[0]->c.data());
  }
}

// The same requantised int8 dense layer on XNNPACK: weights packed at
// creation, per-tensor scales, no thread pool; `copies` operators at once.
void xnnpack_int8_gemm(benchmark::State& state, int size, int copies) {
  auto cases = int8_cases(size, copies);
  if (xnn_initialize(nullptr) != xnn_status_success) {
    state.SkipWithError("xnn_initialize failed");
    return;
  }
  std::vector<int8_t> bt(cases[0]->b.size());
  for (int k = 0; k < size; ++k)
    for (int j = 0; j < size; ++j) bt[size_t(j) * size + k] = cases[0]->b[size_t(k) * size + j];
  std::vector<xnn_operator_t> ops(copies, nullptr);
  bool ok = true;
  for (int i = 0; i < copies && ok; ++i) {
    Int8Case& f = *cases[i];
    ok = xnn_create_fully_connected_nc_qs8(size, size, size, size, 1, 1.0f, 1.0f, bt.data(),
                                           f.bias.data(), 0, 4096.0f, -128, 127, 0,
                                           &ops[i]) == xnn_status_success &&
         xnn_setup_fully_connected_nc_qs8(ops[i], size, f.a.data(), f.c.data(), nullptr) ==
             xnn_status_success;
  }
  if (!ok) state.SkipWithError("XNNPACK qs8 dense operator failed");
  for (auto _ : state) {
    if (!ok) break;
    concurrently(copies, [&](int i) { xnn_run_operator(ops[i], nullptr); });
    benchmark::DoNotOptimize(cases[0]->c.data());
  }
  for (xnn_operator_t op : ops)
    if (op) xnn_delete_operator(op);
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

// One thread of oneDNN per product, `copies` products at once.
void dnnl_int8_gemm(benchmark::State& state, int size, int copies) {
  auto cases = int8_cases(size, copies);
  if (!set_openmp_threads(1)) {
    state.SkipWithError("no OpenMP runtime to keep oneDNN on one thread");
    return;
  }
  const int32_t offset = 0;
  for (auto _ : state) {
    bool failed = false;
    concurrently(copies, [&](int i) {
      Int8Case& f = *cases[i];
      if (copies > 1) set_openmp_threads(1);  // per calling thread
      failed |= dnnl_gemm_s8s8s32('N', 'N', 'F', size, size, size, 1.0f, f.a.data(), size, 1,
                                  f.b.data(), size, 0, 0.0f, f.c32.data(), size,
                                  &offset) != dnnl_success;
    });
    if (failed) state.SkipWithError("dnnl_gemm_s8s8s32 failed");
    benchmark::DoNotOptimize(cases[0]->c32.data());
  }
}
#endif

// The x86 bodies this processor can run, by name.
struct FloatBody {
  const char* name;
  ml::cpu::SgemmKernel kernel;
};
std::vector<FloatBody> float_bodies() {
  std::vector<FloatBody> bodies;
#if defined(__x86_64__)
  bodies.push_back({"avx2", ml::cpu::avx2::sgemm_kernel});
  if (base::has_avx512f()) bodies.push_back({"avx512", ml::cpu::avx512::sgemm_kernel});
#endif
  return bodies;
}
std::vector<std::string> int8_bodies() {
  std::vector<std::string> bodies;
#if defined(__x86_64__)
  bodies.push_back("avx2");
  if (base::has_avx512bw()) bodies.push_back("avx512");
  if (base::has_avx512bw() && base::has_avx512vnni()) bodies.push_back("avx512vnni");
#endif
  return bodies;
}

void register_all() {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  auto add = [](const std::string& name, auto&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), args...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  for (int size : {256, 512, 1024}) {
    const std::string n = std::to_string(size);
    add("sgemm_1thread_" + n + "/veltrix", sgemm_serial, size);
    for (const FloatBody& body : float_bodies())
      add("sgemm_1thread_" + n + "/veltrix_" + body.name, sgemm_body, size, body.kernel);
    add("sgemm_1thread_" + n + "/openblas", openblas_sgemm, size, 1);
    add("sgemm_threads_" + n + "/veltrix", sgemm_tiled, size);
    for (const FloatBody& body : float_bodies())
      add("sgemm_threads_" + n + "/veltrix_" + body.name, sgemm_body_tiled, size, body.kernel);
    add("sgemm_threads_" + n + "/openblas", openblas_sgemm, size, threads);
    for (int copies : {1, threads}) {
      const std::string c = copies == 1 ? "s8gemm_1thread_" + n : "s8gemm_threads_" + n;
      add(c + "/veltrix", int8_gemm_copies, size, copies);
      for (const std::string& body : int8_bodies())
        add(c + "/veltrix_" + body, int8_gemm_body, size, copies, body);
      add(c + "/xnnpack", xnnpack_int8_gemm, size, copies);
#if !defined(__aarch64__)
      add(c + "/onednn", dnnl_int8_gemm, size, copies);
#endif
    }
  }
}

const bool registered = (register_all(), true);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
