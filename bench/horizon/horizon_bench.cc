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

#include "bench/gpu_workload_bench.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu/hough_gpu_workload.h"

namespace {

using veltrix::HoughGPUWorkload;

// The catalogue workload, optimized with the committed sizes; null when no
// OpenCL device is listed.
struct Photograph {
  bench::GPUWorkloadDevice device{401};
  std::unique_ptr<HoughGPUWorkload> workload;

  Photograph() {
    if (!device.available()) return;
    workload = std::make_unique<HoughGPUWorkload>(&device.options);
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
    state.SkipWithError(bench::kNoGPUDevice);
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
    state.SkipWithError(bench::kNoGPUDevice);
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

int main(int argc, char** argv) { return bench::run_gpu_benchmarks(argc, argv); }
