// Gaussian blur (sigma 2) next to OpenCV on one 1920 x 1080 RGBA picture,
// single-threaded and in parallel tiles; raw development of a 4000 x 3000
// mosaic (no reference: it times the whole development on its own).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "base/image/gaussian_blur.h"
#include "base/image/raw.h"

namespace {

using base::Image;

const Image<unsigned char>& picture() {
  // The fixed seed gives the same noise in every run. Alignment 1 asks for rows without padding,
  // and each byte takes the low 8 bits of one generator output.
  static const Image<unsigned char> image = [] {
    Image<unsigned char> out(1920, 1080, base::kImageFormatRGBA, 1);
    std::mt19937 generator(17);
    for (size_t i = 0; i < out.bytes(); ++i) out.data()[i] = static_cast<unsigned char>(generator());
    return out;
  }();
  return image;
}

// A view without a copy: the image must outlive the Mat, which holds for the static picture(). The
// view shares its pixels, so it may serve only as a source.
cv::Mat as_mat(const Image<unsigned char>& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC(image.channels()),
                 const_cast<unsigned char*>(image.data()), static_cast<size_t>(image.stride()));
}

// OpenCV with the same 13 taps (radius 6) and replicated edges.
void blur_opencv(const cv::Mat& in, cv::Mat& out) {
  // 13 taps are 2 * 6 + 1, a radius of three sigmas.
  cv::GaussianBlur(in, out, cv::Size(13, 13), 2.0, 2.0, cv::BORDER_REPLICATE);
}

void GaussianOurs(benchmark::State& state) {
  const Image<unsigned char>& picture_image = picture();
  for (auto _ : state) benchmark::DoNotOptimize(base::gaussian_blur(picture_image, 2.0f));
}
void GaussianOpenCV(benchmark::State& state) {
  // The thread count is process-wide and outlives the benchmark, so each OpenCV function here sets
  // its own before its loop.
  cv::setNumThreads(1);
  const cv::Mat in = as_mat(picture());
  cv::Mat out;
  for (auto _ : state) {
    blur_opencv(in, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void GaussianParallelOurs(benchmark::State& state) {
  const Image<unsigned char>& picture_image = picture();
  // The destination lives outside the loop and is handed to each pass again.
  Image<unsigned char> out;
  for (auto _ : state) {
    base::gaussian_blur_tbb(out, picture_image, 2.0f);
    benchmark::ClobberMemory();
  }
}
void GaussianParallelOpenCV(benchmark::State& state) {
  // A negative count puts OpenCV back on its default number of threads, undoing the 1 set by
  // GaussianOpenCV.
  cv::setNumThreads(-1);
  const cv::Mat in = as_mat(picture());
  cv::Mat out;
  for (auto _ : state) {
    blur_opencv(in, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void RawDevelopment(benchmark::State& state) {
  // Built before the loop starts, so filling the mosaic is not timed.
  static const base::RawImage<unsigned short> raw = [] {
    base::RawImage<unsigned short> out(4000, 3000, base::kImageFormatGrayscale,
                                       base::kColorFilterArrayNone, {2.0f, 1.0f, 1.5f},
                                       {1.6f, -0.4f, -0.2f, -0.2f, 1.5f, -0.3f, 0.0f, -0.5f, 1.5f},
                                       64, 4095, 1);
    std::mt19937 generator(5);
    // bytes() counts bytes but data() is indexed in 16-bit samples, hence the division. The modulo
    // keeps samples within 0 to 4095, the upper limit passed above.
    for (size_t i = 0; i < out.bytes() / sizeof(unsigned short); ++i)
      out.data()[i] = static_cast<unsigned short>(generator() % 4096);
    return out;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(base::process_raw(raw, base::kImageFormatRGB));
}

}  // namespace

BENCHMARK(GaussianOurs)->Name("gaussian_2/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(GaussianOpenCV)->Name("gaussian_2/opencv")->Unit(benchmark::kMillisecond);
// The parallel pair reports wall time. The default CPU time covers only the calling thread and
// would leave out the work done by the others.
BENCHMARK(GaussianParallelOurs)
    ->Name("gaussian_2_parallel/veltrix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GaussianParallelOpenCV)
    ->Name("gaussian_2_parallel/opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RawDevelopment)->Name("raw_4000x3000")->Unit(benchmark::kMillisecond);
