// The vision kernels next to OpenCV on a 1920 x 1080 crop of a wallpaper
// photo (mate-backgrounds, from scripts/install-deps).
//  - canny: grey, 3x3 mean and Canny with thresholds 11 and 33 (OpenCV:
//    cvtColor, blur, Canny with the L1 gradient); single-threaded, and the
//    parallel form next to OpenCV on all threads.
//  - hough: the same edges, then lines at 80 to 99 degrees in one-degree
//    steps (OpenCV: HoughLines with that theta range). Ours votes only edges
//    with a gradient of 60 or more.
//  - fast: our FAST candidate rows next to the same compass test built from
//    OpenCV's primitives (absolute differences of the shifted views, their
//    maxima and minimum against the threshold, the positions of the
//    candidates), threshold 20, on the grey picture, single-threaded.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/image/fast_detect.h"
#include "base/image/jpeg_codec.h"
#include "bench/image/bench_images.h"
#include "bench/reference_ratio.h"
#include "veltrix/workload/canny_tbb.h"
#include "veltrix/workload/hough.h"

namespace {

using base::Image;
using bench::as_mat;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPhoto = "/usr/share/backgrounds/mate/nature/RainDrops.jpg";
constexpr int kLineThreshold = 200;
constexpr int kAngleRange = 10;

// The photo's top-left 1920 x 1080 pixels as RGBA; throws when it is missing.
const Image<unsigned char>& photo() {
  static const Image<unsigned char> image = [] {
    std::ifstream in(kPhoto, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("missing ") + kPhoto + " (scripts/install-deps)");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Image<unsigned char> full = base::JPEGCodec::decompress(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), base::kImageFormatRGBA, 1);
    Image<unsigned char> out(kWidth, kHeight, base::kImageFormatRGBA, 1);
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(full.data() + static_cast<size_t>(y) * full.stride(), 4 * kWidth,
                  out.data() + static_cast<size_t>(y) * out.stride());
    return out;
  }();
  return image;
}

// The same grey picture on both sides.
const Image<unsigned char>& grey() {
  static const Image<unsigned char> image = [] {
    Image<unsigned char> out(kWidth, kHeight, base::kImageFormatGrayscale, 1);
    cv::Mat mat = as_mat(out);
    cv::cvtColor(as_mat(photo()), mat, cv::COLOR_RGBA2GRAY);
    return out;
  }();
  return image;
}

bool have_photo(benchmark::State& state) {
  try {
    photo();
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
}

void opencv_edges(const cv::Mat& rgba, cv::Mat& grey, cv::Mat& blurred, cv::Mat& edges) {
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  cv::blur(grey, blurred, cv::Size(3, 3));
  cv::Canny(blurred, edges, veltrix::kCannyLowThreshold, veltrix::kCannyHighThreshold, 3, false);
}

// The working records: made once, reset to the defaults in every timed
// iteration (the detector needs them fresh; a new allocation per run would
// time the kernel's page faults).
std::vector<veltrix::GradientPoint> points() {
  return std::vector<veltrix::GradientPoint>(static_cast<size_t>(kWidth) * kHeight);
}

void CannyOurs(benchmark::State& state) {
  if (!have_photo(state)) return;
  Image<unsigned char> edges;
  std::vector<veltrix::GradientPoint> work = points();
  for (auto _ : state) {
    std::fill(work.begin(), work.end(), veltrix::GradientPoint{});
    veltrix::canny(&photo(), work.data(), &edges);
    benchmark::DoNotOptimize(edges.data());
  }
}
void CannyTbbOurs(benchmark::State& state) {
  if (!have_photo(state)) return;
  Image<unsigned char> edges;
  std::vector<veltrix::GradientPoint> work = points();
  for (auto _ : state) {
    std::fill(work.begin(), work.end(), veltrix::GradientPoint{});
    veltrix::canny_tbb(&photo(), work.data(), &edges);
    benchmark::DoNotOptimize(edges.data());
  }
}
void CannyOpenCV(benchmark::State& state, int threads) {
  if (!have_photo(state)) return;
  cv::setNumThreads(threads);
  cv::Mat grey, blurred, edges;
  for (auto _ : state) {
    opencv_edges(as_mat(photo()), grey, blurred, edges);
    benchmark::DoNotOptimize(edges.data);
  }
}

void HoughOurs(benchmark::State& state) {
  if (!have_photo(state)) return;
  std::vector<veltrix::Line> lines;
  std::vector<veltrix::GradientPoint> work = points();
  for (auto _ : state) {
    std::fill(work.begin(), work.end(), veltrix::GradientPoint{});
    veltrix::hough(&photo(), lines, work.data(), kLineThreshold, kAngleRange);
    benchmark::DoNotOptimize(lines.data());
  }
}
void HoughOpenCV(benchmark::State& state) {
  if (!have_photo(state)) return;
  cv::setNumThreads(1);
  cv::Mat grey, blurred, edges;
  std::vector<cv::Vec2f> lines;
  const double step = CV_PI / 180;
  for (auto _ : state) {
    opencv_edges(as_mat(photo()), grey, blurred, edges);
    cv::HoughLines(edges, lines, 1, step, kLineThreshold, 0, 0, (90 - kAngleRange) * step,
                   (90 + kAngleRange) * step);
    benchmark::DoNotOptimize(lines.data());
  }
}

void FastOurs(benchmark::State& state) {
  if (!have_photo(state)) return;
  const Image<unsigned char>& image = grey();
  std::vector<std::vector<int>> rows(kHeight);
  for (auto _ : state) {
    base::fast_detect_rows(rows, image, 20, 3, kHeight - 3);
    benchmark::DoNotOptimize(rows.data());
  }
}
// A candidate differs by more than the threshold from one of (x +- 3, y)
// and one of (x, y +- 3): min(max of the horizontal differences, max of the
// vertical ones) above the threshold.
void FastOpenCV(benchmark::State& state) {
  if (!have_photo(state)) return;
  cv::setNumThreads(1);
  const cv::Mat image = as_mat(grey());
  const cv::Rect inner(3, 3, kWidth - 6, kHeight - 6);
  const cv::Mat centre = image(inner);
  const cv::Mat left = image(inner - cv::Point(3, 0)), right = image(inner + cv::Point(3, 0));
  const cv::Mat up = image(inner - cv::Point(0, 3)), down = image(inner + cv::Point(0, 3));
  cv::Mat a, b, horizontal, vertical, both;
  std::vector<cv::Point> candidates;
  for (auto _ : state) {
    cv::absdiff(left, centre, a);
    cv::absdiff(right, centre, b);
    cv::max(a, b, horizontal);
    cv::absdiff(up, centre, a);
    cv::absdiff(down, centre, b);
    cv::max(a, b, vertical);
    cv::min(horizontal, vertical, both);
    cv::compare(both, 20, both, cv::CMP_GT);
    cv::findNonZero(both, candidates);
    benchmark::DoNotOptimize(candidates.data());
  }
}

BENCHMARK(CannyOurs)->Name("canny/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CannyOpenCV, one_thread, 1)->Name("canny/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(CannyTbbOurs)->Name("canny_tbb/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CannyOpenCV, all_threads, -1)
    ->Name("canny_tbb/opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(HoughOurs)->Name("hough/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(HoughOpenCV)->Name("hough/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(FastOurs)->Name("fast/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(FastOpenCV)->Name("fast/opencv")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
