// The descriptor product of feature matching at the catalogue's size:
// 4000 x 200 descriptors times the 200 x 4000 transposed set, a 4000 x 4000
// matrix of dot products. Our GEMM kernel as the workload records it, next
// to CLBlast's SGEMM on the same OpenCL device with the same matrices.
// And the corner detection of the first pyramid level (the full-size first
// photograph): our fast_corners and nonmax_suppression next to OpenCV's
// FAST on a UMat (its OpenCL path) with the same threshold and
// suppression.
#include <benchmark/benchmark.h>
#include <clblast.h>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/features2d.hpp>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/gpu_workload_bench.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu/orb_gpu_workload.h"

namespace {

using veltrix::ORBGPUWorkload;

constexpr int kRows = 4000;
constexpr int kInner = 200;

// The two descriptor sets, the same for both sides.
struct Matrices {
  std::vector<float> a, b_transposed;
  Matrices() : a(size_t{kRows} * kInner), b_transposed(size_t{kInner} * kRows) {
    std::mt19937 rng(503);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (float& v : a) v = uniform(rng);
    for (float& v : b_transposed) v = uniform(rng);
  }
};

const Matrices& matrices() {
  static const Matrices* m = new Matrices;
  return *m;
}

// The catalogue workload with the matrices in its descriptor buffers; null
// when no OpenCL device is listed.
struct Workload {
  bench::GPUWorkloadDevice device{503};
  std::unique_ptr<ORBGPUWorkload> workload;

  Workload() {
    if (!device.available()) return;
    workload = std::make_unique<ORBGPUWorkload>(
        &device.options, "workload/gpu/feature-matching/orb-image0.jpeg",
        "workload/gpu/feature-matching/orb-image1.jpeg", kRows, 8);
    const Matrices& m = matrices();
    workload->descriptors(0)->device_buffer()->write(m.a.data(), m.a.size() * sizeof(float));
    workload->descriptors_transposed()->device_buffer()->write(
        m.b_transposed.data(), m.b_transposed.size() * sizeof(float));
  }
};

Workload& workload() {
  static Workload* w = new Workload;
  return *w;
}

void BM_DescriptorProduct_veltrix(benchmark::State& state) {
  Workload& w = workload();
  if (!w.workload) {
    state.SkipWithError(bench::kNoGPUDevice);
    return;
  }
  thorium::KernelManager* kernels = w.workload->kernel_manager();
  thorium::Kernel* gemm = w.workload->gemm_kernel();
  kernels->dispatch(gemm, "gemm", false);  // the first dispatch compiles
  for (auto _ : state) kernels->dispatch(gemm, "gemm", false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRows * kInner);
}
BENCHMARK(BM_DescriptorProduct_veltrix)
    ->Name("descriptor_product/veltrix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CLBlast on its own context over the first OpenCL device of any type
// (PoCL here, the device our side runs on).
void BM_DescriptorProduct_clblast(benchmark::State& state) {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
      clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  cl_int error = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &error);
  const Matrices& m = matrices();
  cl_mem a = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                            m.a.size() * sizeof(float), const_cast<float*>(m.a.data()), &error);
  cl_mem b = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                            m.b_transposed.size() * sizeof(float),
                            const_cast<float*>(m.b_transposed.data()), &error);
  cl_mem c = clCreateBuffer(context, CL_MEM_READ_WRITE, size_t{kRows} * kRows * sizeof(float),
                            nullptr, &error);
  auto product = [&] {
    const clblast::StatusCode status = clblast::Gemm<float>(
        clblast::Layout::kRowMajor, clblast::Transpose::kNo, clblast::Transpose::kNo, kRows,
        kRows, kInner, 1.0f, a, 0, kInner, b, 0, kRows, 0.0f, c, 0, kRows, &queue, nullptr);
    clFinish(queue);
    return status == clblast::StatusCode::kSuccess;
  };
  if (!product()) {
    state.SkipWithError("CLBlast SGEMM failed");
  } else {
    for (auto _ : state) product();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRows * kInner);
  }
  clReleaseMemObject(c);
  clReleaseMemObject(b);
  clReleaseMemObject(a);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
}
BENCHMARK(BM_DescriptorProduct_clblast)
    ->Name("descriptor_product/clblast")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first level's corners of photograph 0, from zero counters; the level
// image is made once.
void BM_LevelCorners_veltrix(benchmark::State& state) {
  Workload& w = workload();
  if (!w.workload) {
    state.SkipWithError(bench::kNoGPUDevice);
    return;
  }
  thorium::KernelManager* kernels = w.workload->kernel_manager();
  w.workload->reset();
  w.workload->upload();
  const ORBGPUWorkload::LevelKernels& level = w.workload->level_kernels(0)[0];
  kernels->dispatch(level[0], "corners", false);
  const int zero = 0;
  auto corners = [&] {
    w.workload->corner_count(0, 0)->device_buffer()->write(&zero, sizeof(zero));
    w.workload->keypoint_count(0, 0)->device_buffer()->write(&zero, sizeof(zero));
    kernels->dispatch(level[1], "corners", false);
    kernels->dispatch(level[2], "corners", false);
  };
  corners();  // the first dispatches compile
  for (auto _ : state) corners();
  w.workload->keypoint_count(0, 0)->read();
  state.counters["keypoints"] = w.workload->keypoint_count(0, 0)->host()[0];
}
BENCHMARK(BM_LevelCorners_veltrix)
    ->Name("level_corners/veltrix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LevelCorners_opencv(benchmark::State& state) {
  Workload& w = workload();
  if (!w.workload) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  cv::ocl::setUseOpenCL(true);
  if (!cv::ocl::useOpenCL()) {
    state.SkipWithError("OpenCV finds no OpenCL device");
    return;
  }
  const base::Image<unsigned char>& photo = w.workload->input_image(0)->host();
  const cv::Mat host(photo.height(), photo.width(), CV_8UC1,
                     const_cast<unsigned char*>(photo.data()), static_cast<size_t>(photo.stride()));
  cv::UMat image;
  host.copyTo(image);
  std::vector<cv::KeyPoint> keypoints;
  cv::FAST(image, keypoints, 20, true);
  for (auto _ : state) cv::FAST(image, keypoints, 20, true);
  state.counters["keypoints"] = static_cast<double>(keypoints.size());
  state.SetLabel(cv::ocl::Device::getDefault().name());
}
BENCHMARK(BM_LevelCorners_opencv)
    ->Name("level_corners/opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_gpu_benchmarks(argc, argv); }
