// Blend, colour filter and histogram next to the nearest OpenCV calls,
// single-threaded on both sides, on one 1920 x 1080 picture.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <random>

#include "base/image/blend.h"
#include "base/image/filter.h"
#include "base/image/histogram.h"
#include "bench/image/bench_images.h"

namespace {

using base::Image;
using bench::as_mat;
using bench::noise_image;

// Seeded noise; alignment 1 so that both sides see the same dense rows.
Image<unsigned char> noise(base::ImageFormat format) {
  return noise_image(1920, 1080, format, 5);
}

void single_thread() { cv::setNumThreads(1); }

constexpr std::array<float, 4> kColour = {0.22f, 0.173f, 0.204f, 0.5f};

void BlendOurs(benchmark::State& state) {
  Image<unsigned char> image = noise(base::kImageFormatRGBA);
  for (auto _ : state) {
    base::blend_fast(image, kColour, base::kBlendModeScreen, base::kBlendColorForeground);
    benchmark::ClobberMemory();
  }
}
// The same screen blend through OpenCV's primitives on floats: x = byte /
// 255, B = x (1 - c) + c per channel, the mix x (1 - a) + B a, back to
// bytes; a row at a time, so that the float rows stay in cache.
void BlendOpenCV(benchmark::State& state) {
  single_thread();
  Image<unsigned char> image = noise(base::kImageFormatRGBA);
  cv::Mat mat = as_mat(image);
  const cv::Scalar one_minus_c(1 - kColour[0], 1 - kColour[1], 1 - kColour[2], 1 - kColour[3]);
  const cv::Scalar c(kColour[0], kColour[1], kColour[2], kColour[3]);
  const double a = kColour[3];
  cv::Mat x, screen;
  for (auto _ : state) {
    for (int y = 0; y < mat.rows; ++y) {
      cv::Mat row = mat.row(y);
      row.convertTo(x, CV_32F, 1.0 / 255.0);
      cv::multiply(x, one_minus_c, screen);
      cv::add(screen, c, screen);
      cv::addWeighted(x, 1.0 - a, screen, a, 0.0, screen);
      screen.convertTo(row, CV_8U, 255.0);
    }
    benchmark::ClobberMemory();
  }
}

void FilterOurs(benchmark::State& state) {
  Image<unsigned char> image = noise(base::kImageFormatRGBA);
  const base::FilterMatrix matrix = base::sepia_matrix(0.8f);
  for (auto _ : state) {
    base::filter_fast(image, matrix);
    benchmark::ClobberMemory();
  }
}
// The same 4 x 5 matrix (offset column in byte units) through cv::transform.
void FilterOpenCV(benchmark::State& state) {
  single_thread();
  Image<unsigned char> image = noise(base::kImageFormatRGBA);
  cv::Mat mat = as_mat(image);
  const base::FilterMatrix m = base::sepia_matrix(0.8f);
  cv::Mat matrix(4, 5, CV_32F);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) matrix.at<float>(r, c) = m[r * 5 + c] * (c == 4 ? 255.0f : 1.0f);
  for (auto _ : state) {
    cv::transform(mat, mat, matrix);
    benchmark::ClobberMemory();
  }
}

void HistogramOurs(benchmark::State& state) {
  const Image<unsigned char> image = noise(base::kImageFormatGrayscale);
  for (auto _ : state) benchmark::DoNotOptimize(base::histogram(image));
}
void HistogramOpenCV(benchmark::State& state) {
  single_thread();
  Image<unsigned char> image = noise(base::kImageFormatGrayscale);
  const cv::Mat mat = as_mat(image);
  const int channels[] = {0};
  const int bins[] = {256};
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::Mat hist;
  for (auto _ : state) {
    cv::calcHist(&mat, 1, channels, cv::Mat(), hist, 1, bins, ranges);
    benchmark::DoNotOptimize(hist.data);
  }
}

}  // namespace

BENCHMARK(BlendOurs)->Name("blend_screen/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(BlendOpenCV)->Name("blend_screen/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(FilterOurs)->Name("filter_sepia/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(FilterOpenCV)->Name("filter_sepia/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(HistogramOurs)->Name("histogram/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(HistogramOpenCV)->Name("histogram/opencv")->Unit(benchmark::kMillisecond);
