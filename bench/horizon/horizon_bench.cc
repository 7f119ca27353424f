// The edge and voting chain of the catalogue photograph (1008 x 756): the
// workload's pre queue (grey, blur, Canny, Hough voting, line extraction)
// on the OpenCL device (PoCL here) next to OpenCV's OpenCL path over
// cv::UMat (grey, 3x3 blur, Canny, HoughLines over 80..100 degrees) on the
// same device. Both include reading the line count back.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "bench/gpu_shim.h"
#include "bench/reference_ratio.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/gpu/hough_gpu_workload.h"
#include "veltrix/workload/workload_metadata.h"
#include "veltrix/workload/workload_options.h"

namespace {

using veltrix::HoughGPUWorkload;

// The catalogue workload, optimized with the committed sizes; null when no
// OpenCL device is listed.
struct Photograph {
  veltrix::OpenCLComputeLayer layer;
  veltrix::WorkloadOptions options;
  std::unique_ptr<HoughGPUWorkload> workload;

  Photograph() {
    veltrix::set_compute_layer(&layer);
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
    options.iterations = 1;
    options.device = {veltrix::kComputeAPIOpenCL, 0, 0};
    options.platform_handle = layer.platform_handle(options.device);
    options.device_handle = layer.device_handle(options.device);
    if (options.device_handle == nullptr) return;
    thorium::OptimizerCache& cache = thorium::OptimizerCache::instance();
    cache.load(VELTRIX_POCL_OPTIMIZER_CACHE);
    cache.set_workload(veltrix::workload_name(401));
    workload = std::make_unique<HoughGPUWorkload>(&options);
    workload->optimize();
  }
};

Photograph& photograph() {
  static Photograph* p = new Photograph;
  return *p;
}

void BM_EdgesAndVotes_veltrix(benchmark::State& state) {
  Photograph& p = photograph();
  if (!p.workload) {
    state.SkipWithError("no OpenCL device (is the GPU shim first on LD_LIBRARY_PATH?)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    p.workload->reset();
    p.workload->upload();
    state.ResumeTiming();
    p.workload->kernel_manager()->execute(p.workload->pre_queue_name(), false);
    p.workload->line_count()->read();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(p.workload->work()));
}
BENCHMARK(BM_EdgesAndVotes_veltrix)
    ->Name("edges_and_votes/veltrix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EdgesAndVotes_opencv(benchmark::State& state) {
  Photograph& p = photograph();
  if (!p.workload) {
    state.SkipWithError("no OpenCL device (is the GPU shim first on LD_LIBRARY_PATH?)");
    return;
  }
  cv::ocl::setUseOpenCL(true);
  if (!cv::ocl::useOpenCL()) {
    state.SkipWithError("OpenCV finds no OpenCL device");
    return;
  }
  const base::Image<unsigned char>& photo = p.workload->input()->host();
  const cv::Mat rgba(photo.height(), photo.width(), CV_8UC4,
                     const_cast<unsigned char*>(photo.data()), static_cast<size_t>(photo.stride()));
  cv::UMat input;
  rgba.copyTo(input);
  cv::UMat gray, blurred, edges, lines;
  const double threshold = p.workload->line_threshold();
  auto chain = [&] {
    cv::cvtColor(input, gray, cv::COLOR_RGBA2GRAY);
    cv::blur(gray, blurred, cv::Size(3, 3));
    cv::Canny(blurred, edges, 11, 34);
    cv::HoughLines(edges, lines, 1.0, CV_PI / 180.0, static_cast<int>(threshold), 0, 0,
                   80.0 * CV_PI / 180.0, 100.0 * CV_PI / 180.0);
    cv::ocl::finish();
  };
  // The first run builds OpenCV's OpenCL programs.
  chain();
  for (auto _ : state) chain();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(p.workload->work()));
}
BENCHMARK(BM_EdgesAndVotes_opencv)
    ->Name("edges_and_votes/opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#ifdef VELTRIX_GPU_SHIM_DIR
  bench::run_again_with_gpu_shim(VELTRIX_GPU_SHIM_DIR, argv);
#endif
  return bench::run_with_reference_ratios(argc, argv);
}
