// Convolution next to OpenCV on one 1920 x 1080 RGBA picture: a 13-tap
// separable kernel and a 5 x 5 kernel, single-threaded on both sides, and
// the separable form in parallel (row bands of the region form on the task
// arena's workers) next to OpenCV with its default threads.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "base/image/convolve_bodies.h"
#include "base/image/image_operation.h"
#include "bench/image/bench_images.h"

namespace {

// Our single-precision bodies: Advanced SIMD on aarch64, their twins
// elsewhere.
#if defined(__aarch64__)
namespace single = base::neon;
#else
namespace single = base::twin;
#endif

using base::Image;
using bench::as_mat;
using bench::noise_image;

const Image<unsigned char>& input() {
  static const Image<unsigned char> image = noise_image(1920, 1080, base::kImageFormatRGBA, 13);
  return image;
}

// A normalised 13-tap binomial-like kernel and a 5 x 5 one summing to 1.
const std::vector<float>& kernel13() {
  static const std::vector<float> k = [] {
    std::vector<float> w(13);
    float sum = 0;
    for (int i = 0; i < 13; ++i) sum += w[i] = static_cast<float>(1 + i * (12 - i));
    for (float& v : w) v /= sum;
    return w;
  }();
  return k;
}

const std::vector<float>& kernel5x5() {
  static const std::vector<float> k = [] {
    std::vector<float> w(25);
    for (int i = 0; i < 25; ++i) w[i] = static_cast<float>((i % 5 + 1) * (i / 5 + 1)) / 225.0f;
    return w;
  }();
  return k;
}

void Separable13Ours(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(single::convolve_separable(input_image, kernel13().data(), 13, 1));
}
void Separable13OpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  cv::setNumThreads(1);
  const cv::Mat k(1, 13, CV_32F, const_cast<float*>(kernel13().data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::sepFilter2D(as_mat(input_image), out, -1, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

void Separable13ParallelOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  Image<unsigned char> out(1920, 1080, base::kImageFormatRGBA, 1);
  for (auto _ : state) {
    base::parallel_rows(1080, 32, [&](base::RowRange rows) {
      single::convolve_separable_region(out, base::Rect{0, rows.first, 1920, rows.count},
                                        input_image, kernel13().data(), 13, 1);
    });
    benchmark::ClobberMemory();
  }
}
// sepFilter2D runs on one thread whatever the thread count, so the same
// row bands on OpenCV's workers: a band's ROI reads its neighbours' rows for
// the taps and replicates only the picture's own edges.
void Separable13ParallelOpenCV(benchmark::State& state) {
  cv::setNumThreads(-1);
  const cv::Mat in = as_mat(input());
  const cv::Mat k(1, 13, CV_32F, const_cast<float*>(kernel13().data()));
  cv::Mat out(in.size(), in.type());
  const int bands = (in.rows + 31) / 32;
  for (auto _ : state) {
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
      const int first = range.start * 32, end = std::min(in.rows, range.end * 32);
      cv::Mat band = out.rowRange(first, end);
      cv::sepFilter2D(in.rowRange(first, end), band, -1, k, k, cv::Point(-1, -1), 0,
                      cv::BORDER_REPLICATE);
    });
    benchmark::DoNotOptimize(out.data);
  }
}

void Kernel5x5Ours(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(single::convolve(input_image, kernel5x5().data(), 5, 5, 1));
}
void Kernel5x5OpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  cv::setNumThreads(1);
  const cv::Mat k(5, 5, CV_32F, const_cast<float*>(kernel5x5().data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::filter2D(as_mat(input_image), out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

BENCHMARK(Separable13Ours)->Name("separable_13/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(Separable13OpenCV)->Name("separable_13/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(Separable13ParallelOurs)
    ->Name("separable_13_parallel/veltrix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Separable13ParallelOpenCV)
    ->Name("separable_13_parallel/opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Kernel5x5Ours)->Name("kernel_5x5/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(Kernel5x5OpenCV)->Name("kernel_5x5/opencv")->Unit(benchmark::kMillisecond);
