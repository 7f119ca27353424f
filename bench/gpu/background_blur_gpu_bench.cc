// The background blur's two 77-tap passes (sigma 15, groups of 256 staged
// in local memory) on the first catalogue photograph, 1280 x 720, on the
// first OpenCL device of any type (PoCL here), next to OpenCV's OpenCL
// Gaussian blur of sigma 15 on cv::UMat on the same device. Run it without
// the tests' GPU shim: OpenCV is pointed at the CPU-type device.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/gpu/any_device.h"
#include "bench/reference_ratio.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/gpu/background-blur/background_blur_gpu_workload.h"
#include "veltrix/workload/workload_arguments.h"

namespace {

// The workload on the first catalogue photograph, tuned from the committed
// PoCL cache; null when no OpenCL device is listed.
veltrix::BackgroundBlurGPUWorkload* workload() {
  static veltrix::BackgroundBlurGPUWorkload* made = []() -> veltrix::BackgroundBlurGPUWorkload* {
    const veltrix::WorkloadOptions* options = bench::any_device_options("Background Blur");
    if (options == nullptr) return nullptr;
    auto* w = new veltrix::BackgroundBlurGPUWorkload(
        options, {veltrix::background_blur_images().front()});
    w->optimize();
    w->upload();
    return w;
  }();
  return made;
}

void BM_Blur_Veltrix(benchmark::State& state) {
  veltrix::BackgroundBlurGPUWorkload* w = workload();
  if (w == nullptr) return state.SkipWithError("no OpenCL device");
  const veltrix::BackgroundBlurGPUWorkload::Pipeline& p = w->pipeline(0);
  p.convolve_horizontal->dispatch(false);
  p.convolve_vertical->dispatch(false);
  for (auto _ : state) {
    p.convolve_horizontal->dispatch(false);
    p.convolve_vertical->dispatch(false);
  }
}

void BM_Blur_OpenCV(benchmark::State& state) {
  veltrix::BackgroundBlurGPUWorkload* w = workload();
  if (w == nullptr || !bench::opencv_on_cpu_device()) return state.SkipWithError("no OpenCL device");
  const base::Image<unsigned char>& photo = w->input(0)->host();
  cv::Mat host(photo.height(), photo.width(), CV_8UC4, const_cast<unsigned char*>(photo.data()),
               static_cast<size_t>(photo.stride()));
  cv::UMat source = host.getUMat(cv::ACCESS_READ).clone(), blurred;
  // The first call builds OpenCV's program.
  cv::GaussianBlur(source, blurred, cv::Size(77, 77), 15.0, 15.0, cv::BORDER_REPLICATE);
  cv::ocl::finish();
  state.SetLabel(cv::ocl::Device::getDefault().name());
  for (auto _ : state) {
    cv::GaussianBlur(source, blurred, cv::Size(77, 77), 15.0, 15.0, cv::BORDER_REPLICATE);
    cv::ocl::finish();
  }
}

BENCHMARK(BM_Blur_Veltrix)
    ->Name("blur_sigma15/veltrix")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_OpenCV)
    ->Name("blur_sigma15/opencv")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
