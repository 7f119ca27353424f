// The image operations next to OpenCV on one 1920 x 1080 RGBA picture,
// single-threaded on both sides.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>

#include "base/image/compare.h"
#include "base/image/composite.h"
#include "base/image/convert.h"
#include "base/image/crop.h"
#include "bench/image/bench_images.h"
#include "bench/reference_ratio.h"

namespace {

using base::Image;
using bench::as_mat;
using bench::noise_image;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const Image<unsigned char>& input() {
  // Created once from a fixed seed and shared by the benchmarks, so both sides read identical
  // pixels. Code that writes must work on a copy.
  static const Image<unsigned char> image =
      noise_image(kWidth, kHeight, base::kImageFormatRGBA, 7);
  return image;
}

// A slightly changed copy for the comparisons.
const Image<unsigned char>& changed() {
  static const Image<unsigned char> image = [] {
    Image<unsigned char> out = input();
    // A step of 7 over 4-byte pixels moves through all the channels: bytes 0, 7, 14 and 21 are
    // channels 0, 3, 2 and 1. Adding 3 exceeds the tolerance of 2 used by the comparisons. Near
    // the top the byte wraps, 254 becoming 1, which still differs by far more than 2.
    for (size_t i = 0; i < out.bytes(); i += 7) out.data()[i] = static_cast<unsigned char>(out.data()[i] + 3);
    return out;
  }();
  return image;
}

// Applies to the whole process and stays in force after the calling benchmark ends. It has no
// bearing on the base:: functions.
void single_thread() { cv::setNumThreads(1); }

void ToGrayscaleOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  // The result is a new image in each iteration, whereas the OpenCV counterpart reuses the buffer
  // of its output Mat.
  for (auto _ : state) benchmark::DoNotOptimize(base::convert_grayscale(input_image));
}
void ToGrayscaleOpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  single_thread();
  cv::Mat out;
  for (auto _ : state) {
    // as_mat builds only a header, so calling it in the loop adds next to nothing. The output is
    // allocated in the first pass and kept afterwards, since size and type do not change.
    cv::cvtColor(as_mat(input_image), out, cv::COLOR_RGBA2GRAY);
    benchmark::DoNotOptimize(out.data);
  }
}

void ToRgbOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  for (auto _ : state) benchmark::DoNotOptimize(base::convert_rgb(input_image));
}
void ToRgbOpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  single_thread();
  cv::Mat out;
  for (auto _ : state) {
    cv::cvtColor(as_mat(input_image), out, cv::COLOR_RGBA2RGB);
    benchmark::DoNotOptimize(out.data);
  }
}

void ContrastOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  // The image is changed in place, so each pass starts from the output of the one before.
  // ContrastOpenCV works the same way.
  Image<unsigned char> image = input_image;
  for (auto _ : state) {
    base::contrast(image, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f);
    benchmark::ClobberMemory();
  }
}
// One linear map with saturation over every channel: the nearest single
// OpenCV call.
void ContrastOpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  single_thread();
  // as_mat shares the pixels of input(), so without the clone the in-place conversion would
  // overwrite the picture used by the other benchmarks.
  cv::Mat image = as_mat(input_image).clone();
  // The range 0.1 to 0.9 is stretched to the full scale: k = 1 / (0.9 - 0.1) = 1.25 and the offset
  // is -0.1 * 255 * 1.25 = -31.875. Byte 128 gives 128.125 and stays 128, while byte 10 gives
  // -19.375 and saturates to 0.
  const double k = 1.0 / 0.8;
  for (auto _ : state) {
    image.convertTo(image, -1, k, -0.1 * 255.0 * k);
    benchmark::ClobberMemory();
  }
}

void CropOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  for (auto _ : state) benchmark::DoNotOptimize(base::crop(input_image, 200, 100, 1280, 720));
}
void CropOpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  single_thread();
  for (auto _ : state) {
    // The rectangle alone would be just another view, so the clone makes OpenCV really copy the
    // pixels. It has to lie within the picture, or OpenCV throws: here it ends at 1480 of 1920
    // columns and 820 of 1080 rows.
    cv::Mat out = as_mat(input_image)(cv::Rect(200, 100, 1280, 720)).clone();
    benchmark::DoNotOptimize(out.data);
  }
}

void CompareOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  const Image<unsigned char>& changed_image = changed();
  for (auto _ : state) benchmark::DoNotOptimize(base::compare(input_image, changed_image, 2, 0.95f));
}
// Absolute differences, a threshold and a count: the same decision.
void CompareOpenCV(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  const Image<unsigned char>& changed_image = changed();
  single_thread();
  cv::Mat difference, within;
  for (auto _ : state) {
    cv::absdiff(as_mat(input_image), as_mat(changed_image), difference);
    // countNonZero takes a single channel, so reshape(1) turns 1920 RGBA pixels per row into 7680
    // separate bytes. Each one within the tolerance of 2 is marked 255.
    cv::compare(difference.reshape(1), 2, within, cv::CMP_LE);
    // Of 1920 * 1080 * 4 = 8294400 bytes, 7879680 must be within tolerance. One byte in seven was
    // changed, which leaves about 86 percent, so the decision for this pair is false.
    const bool pass = cv::countNonZero(within) >= static_cast<int>(0.95 * within.total());
    benchmark::DoNotOptimize(pass);
  }
}

void CompositeOurs(benchmark::State& state) {
  const Image<unsigned char>& input_image = input();
  const Image<unsigned char>& changed_image = changed();
  // The destination starts as the changed picture and is kept from pass to pass; input() is only
  // the source. No OpenCV entry stands next to this one.
  Image<unsigned char> dst = changed_image;
  for (auto _ : state) {
    base::composite(dst, input_image, nullptr, 0, 0);
    benchmark::ClobberMemory();
  }
}

}  // namespace

// The part before the slash is the same for both sides of a pair, so a renamed benchmark needs its
// counterpart renamed too. CPU time, the default, suits work that stays on the calling thread.
BENCHMARK(ToGrayscaleOurs)->Name("to_grayscale/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(ToGrayscaleOpenCV)->Name("to_grayscale/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(ToRgbOurs)->Name("to_rgb/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(ToRgbOpenCV)->Name("to_rgb/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(ContrastOurs)->Name("contrast/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(ContrastOpenCV)->Name("contrast/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(CropOurs)->Name("crop/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(CropOpenCV)->Name("crop/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(CompareOurs)->Name("compare/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(CompareOpenCV)->Name("compare/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(CompositeOurs)->Name("composite/veltrix")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
