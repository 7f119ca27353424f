// Resizing and rotation next to OpenCV, single-threaded on both sides.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "base/image/bilinear.h"
#include "base/image/box_resize.h"
#include "base/image/rotate.h"
#include "bench/image/bench_images.h"

namespace {

using base::Image;
using bench::as_mat;
using bench::noise_image;

// Fixed seed, so both sides and repeated runs get the same pixels. The callers below keep the
// result in a static, so each size is generated only once.
Image<unsigned char> noise(int width, int height) {
  return noise_image(width, height, base::kImageFormatRGBA, 11);
}

const Image<unsigned char>& full_hd() {
  static const Image<unsigned char> image = noise(1920, 1080);
  return image;
}

const Image<unsigned char>& photo() {
  static const Image<unsigned char> image = noise(4000, 3000);
  return image;
}

// Process-wide, and only for OpenCV; the base:: calls do not depend on it.
void single_thread() { cv::setNumThreads(1); }

void BilinearOurs(benchmark::State& state) {
  const Image<unsigned char>& full_hd_image = full_hd();
  // The target size comes from Args at registration: range(0) is the width and range(1) the
  // height. One function thus serves both the exact halving to 960 x 540 and the uneven 1.5 : 1
  // reduction to 1280 x 720.
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(base::bilinear(full_hd_image, width, height));
}
void BilinearOpenCV(benchmark::State& state) {
  const Image<unsigned char>& full_hd_image = full_hd();
  single_thread();
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat out;
  for (auto _ : state) {
    // With fx and fy at 0, OpenCV derives the scale factors from the target size.
    cv::resize(as_mat(full_hd_image), out, size, 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}

void AreaOurs(benchmark::State& state) {
  const Image<unsigned char>& photo_image = photo();
  // box_resize fills a range of rows in an existing image, so the output must have its final size
  // beforehand. The range from 0 with a count of 300 covers all of it.
  Image<unsigned char> out(400, 300, base::kImageFormatRGBA, 1);
  for (auto _ : state) {
    base::box_resize(out, photo_image, base::RowRange{0, 300}, true);
    benchmark::ClobberMemory();
  }
}
void AreaOpenCV(benchmark::State& state) {
  const Image<unsigned char>& photo_image = photo();
  single_thread();
  cv::Mat out;
  for (auto _ : state) {
    // From 4000 x 3000 to 400 x 300 is exactly 10 : 1 on both axes, so each output pixel averages
    // a block of 10 x 10 source pixels.
    cv::resize(as_mat(photo_image), out, cv::Size(400, 300), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
}

void RotateOurs(benchmark::State& state) {
  const Image<unsigned char>& full_hd_image = full_hd();
  for (auto _ : state) benchmark::DoNotOptimize(base::rotate(full_hd_image, 15.0f));
}
// The same rotation about the centre into the same crop size.
void RotateOpenCV(benchmark::State& state) {
  const Image<unsigned char>& full_hd_image = full_hd();
  single_thread();
  const auto [width, height] = base::rotated_crop_size(1920, 1080, 15.0f);
  // OpenCV counts positive angles counter-clockwise, so -15 turns the picture clockwise. The
  // centre (960, 540) is half of 1920 x 1080.
  cv::Mat matrix = cv::getRotationMatrix2D(cv::Point2f(960, 540), -15.0, 1.0);
  // The matrix maps into the full frame. Reducing the translation column by half of the lost width
  // and height moves the centred crop's corner to the origin: a crop 1600 wide would shift by 160.
  // Without this, warpAffine would return the top left part of the frame instead of its middle.
  matrix.at<double>(0, 2) -= (1920 - width) / 2;
  matrix.at<double>(1, 2) -= (1080 - height) / 2;
  cv::Mat out;
  for (auto _ : state) {
    // The matrix maps source to output, and warpAffine inverts it itself because WARP_INVERSE_MAP
    // is not set.
    cv::warpAffine(as_mat(full_hd_image), out, matrix, cv::Size(width, height), cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

// The size in the name is plain text. The one actually used comes from Args, so the two have to be
// changed together, on both sides of the pair.
BENCHMARK(BilinearOurs)->Name("bilinear_960x540/veltrix")->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BilinearOpenCV)->Name("bilinear_960x540/opencv")->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BilinearOurs)->Name("bilinear_1280x720/veltrix")->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BilinearOpenCV)->Name("bilinear_1280x720/opencv")->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(AreaOurs)->Name("area_average/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(AreaOpenCV)->Name("area_average/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(RotateOurs)->Name("rotate_15/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(RotateOpenCV)->Name("rotate_15/opencv")->Unit(benchmark::kMillisecond);
