// The GPU RAW workload's demosaic (raw_process) and its sigma 2 blur passes
// on the first OpenCL device of any type (PoCL here), next to OpenCV's
// OpenCL path on the same device and the same 2000 x 1500 mosaic: a Bayer
// to RGB conversion and a Gaussian blur of sigma 2 on cv::UMat. Run it
// without the tests' GPU shim: OpenCV is pointed at the CPU-type device.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/gpu/any_device.h"
#include "bench/reference_ratio.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/gpu/raw_gpu_workload.h"
#include "veltrix/workload/workload_arguments.h"

namespace {

// The workload on the catalogue's file, its kernels tuned from the
// committed PoCL cache; null when no OpenCL device is listed.
veltrix::RawGPUWorkload* workload() {
  static veltrix::RawGPUWorkload* made = []() -> veltrix::RawGPUWorkload* {
    const veltrix::WorkloadOptions* options = bench::any_device_options("RAW");
    if (options == nullptr) return nullptr;
    auto* w = new veltrix::RawGPUWorkload(options, veltrix::kRawGPUImage);
    w->optimize();
    w->reset();
    w->upload();
    return w;
  }();
  return made;
}

void run_kernels(benchmark::State& state, std::initializer_list<thorium::Kernel*> kernels) {
  for (thorium::Kernel* kernel : kernels) kernel->dispatch(false);  // warm
  for (auto _ : state)
    for (thorium::Kernel* kernel : kernels) kernel->dispatch(false);
}

void BM_Demosaic_Veltrix(benchmark::State& state) {
  veltrix::RawGPUWorkload* w = workload();
  if (w == nullptr) return state.SkipWithError("no OpenCL device");
  run_kernels(state, {w->raw_process_kernel()});
}

void BM_Blur_Veltrix(benchmark::State& state) {
  veltrix::RawGPUWorkload* w = workload();
  if (w == nullptr) return state.SkipWithError("no OpenCL device");
  run_kernels(state, {w->convolve_horizontal_kernel(), w->convolve_vertical_kernel()});
}

// The mosaic on OpenCV's OpenCL device.
const cv::UMat& opencv_mosaic() {
  static const cv::UMat mosaic = [] {
    const base::RawImage<unsigned short>& raw = workload()->raw_image();
    cv::Mat host(raw.height(), raw.width(), CV_16UC1, const_cast<unsigned short*>(raw.data()),
                 size_t(raw.stride()) * sizeof(unsigned short));
    return host.getUMat(cv::ACCESS_READ).clone();
  }();
  return mosaic;
}

void BM_Demosaic_OpenCV(benchmark::State& state) {
  if (workload() == nullptr || !bench::opencv_on_cpu_device()) return state.SkipWithError("no OpenCL device");
  cv::UMat rgb;
  // The first call builds OpenCV's program.
  cv::cvtColor(opencv_mosaic(), rgb, cv::COLOR_BayerBG2RGB);
  cv::ocl::finish();
  state.SetLabel(cv::ocl::Device::getDefault().name());
  for (auto _ : state) {
    cv::cvtColor(opencv_mosaic(), rgb, cv::COLOR_BayerBG2RGB);
    cv::ocl::finish();
  }
}

void BM_Blur_OpenCV(benchmark::State& state) {
  if (workload() == nullptr || !bench::opencv_on_cpu_device()) return state.SkipWithError("no OpenCL device");
  cv::UMat rgb, rgba, blurred;
  cv::cvtColor(opencv_mosaic(), rgb, cv::COLOR_BayerBG2RGB);
  rgb.convertTo(rgba, CV_8U, 1.0 / 256);
  cv::cvtColor(rgba, rgba, cv::COLOR_RGB2RGBA);
  cv::GaussianBlur(rgba, blurred, cv::Size(13, 13), 2.0, 2.0, cv::BORDER_REPLICATE);
  cv::ocl::finish();
  for (auto _ : state) {
    cv::GaussianBlur(rgba, blurred, cv::Size(13, 13), 2.0, 2.0, cv::BORDER_REPLICATE);
    cv::ocl::finish();
  }
}

BENCHMARK(BM_Demosaic_Veltrix)
    ->Name("raw_process/veltrix")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demosaic_OpenCV)
    ->Name("raw_process/opencv")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_Veltrix)
    ->Name("blur_sigma2/veltrix")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_OpenCV)->Name("blur_sigma2/opencv")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
