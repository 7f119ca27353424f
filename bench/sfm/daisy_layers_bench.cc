// The DAISY kit's orientation layers (pre-smoothing, derivatives, eight
// half-wave layers, each smoothed to sigma 1.6 and on to the three cube
// sigmas) against the same job done with OpenCV's separable filter
// (sepFilter2D, edges replicated), on one 1512 x 2016 image, one thread.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/reference_ratio.h"
#include "kits/daisy/daisy.h"

namespace {

// The two sides of the pair must filter the same picture, so its size is fixed here once.
constexpr int kWidth = 1512;
constexpr int kHeight = 2016;

// Smooth random blobs in [0, 1]: a photograph's range and gradients.
const cv::Mat& picture() {
  // Built on the first call and then shared, and both benchmarks call it before their timed loops,
  // so making the picture is not measured.
  static const cv::Mat image = [] {
    // One random value per 8 x 8 block, 189 x 252 in all; the cubic enlargement turns them into
    // smooth blobs.
    cv::Mat noise(kHeight / 8, kWidth / 8, CV_32F);
    cv::RNG random(502);
    random.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat out;
    cv::resize(noise, out, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    // Cubic interpolation overshoots its samples, so values just outside [0, 1] are cut back.
    cv::min(cv::max(out, 0.0), 1.0, out);
    return out;
  }();
  return image;
}

void BM_DaisyLayers(benchmark::State& state) {
  const cv::Mat& image = picture();
  // An arena of one slot keeps the kit's TBB work on the calling thread, to match setNumThreads(1)
  // on the OpenCV side.
  tbb::task_arena arena(1);
  state.SetLabel(daisy::filter_body_name());
  for (auto _ : state) {
    arena.execute([&] {
      // A new engine per iteration, so its construction and destruction are part of the measured
      // time.
      daisy::Daisy engine;
      engine.set_image(image.ptr<float>(), kHeight, kWidth);
      engine.set_parameters(DAISY_RADIUS, DAISY_RINGS, DAISY_ANGLES, DAISY_BINS);
      engine.initialize_single_descriptor_mode();
      benchmark::DoNotOptimize(engine.cube().data());
    });
  }
  daisy::release_storage();
}
BENCHMARK(BM_DaisyLayers)->Name("daisy_layers/veltrix")->Unit(benchmark::kMillisecond);

void BM_OpenCVDaisyLayers(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat& image = picture();
  // cv::Mat takes no const data, hence the cast; the header wraps the table without copying it,
  // and the filters just read it.
  const cv::Mat presmooth(1, DAISY_PRESMOOTH_TAPS, CV_32F, const_cast<float*>(daisy_presmooth_filter));
  const std::vector<float> initial = daisy::gaussian_filter(0, DAISY_INITIAL_SIGMA, 0.0f);
  const std::vector<double> sigmas = daisy::cube_sigmas(DAISY_RADIUS, DAISY_RINGS);
  std::vector<std::vector<float>> increments;
  for (int c = 0; c < DAISY_RINGS; ++c) {
    // Variances of successive Gaussians add, so going from sigma 3 to sigma 5 takes a blur of
    // sqrt(25 - 9) = 4. The first increment starts from zero and is the full first sigma.
    const double previous = c == 0 ? 0.0 : sigmas[c - 1];
    increments.push_back(daisy::gaussian_filter(
        0, static_cast<float>(std::sqrt(sigmas[c] * sigmas[c] - previous * previous)), 0.0f));
  }
  // sepFilter2D correlates and does not flip the kernel, so this is (right - left) / 2.
  const cv::Mat derivative = (cv::Mat_<float>(1, 3) << -0.5f, 0.0f, 0.5f);
  const cv::Mat one = (cv::Mat_<float>(1, 1) << 1.0f);
  std::vector<cv::Mat> cube(DAISY_RINGS * DAISY_BINS);
  for (auto _ : state) {
    cv::Mat plane, gx, gy, layer, smoothed;
    cv::sepFilter2D(image, plane, CV_32F, presmooth, presmooth, cv::Point(-1, -1), 0,
                    cv::BORDER_REPLICATE);
    cv::sepFilter2D(plane, gx, CV_32F, derivative, one, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::sepFilter2D(plane, gy, CV_32F, one, derivative, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    for (int l = 0; l < DAISY_BINS; ++l) {
      // With eight bins the step is 45 degrees: l = 0 gives gx, l = 2 gives gy, l = 4 gives -gx.
      const double theta = 2.0 * M_PI * l / DAISY_BINS;
      cv::addWeighted(gx, std::cos(theta), gy, std::sin(theta), 0.0, layer);
      layer = cv::max(layer, 0.0f);
      const cv::Mat f(1, static_cast<int>(initial.size()), CV_32F, const_cast<float*>(initial.data()));
      cv::sepFilter2D(layer, smoothed, CV_32F, f, f, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
      for (int c = 0; c < DAISY_RINGS; ++c) {
        const cv::Mat g(1, static_cast<int>(increments[c].size()), CV_32F, increments[c].data());
        // Ring c of orientation l; the next ring reads this plane as its source, so rings must be
        // filled in rising order.
        cv::Mat& out = cube[c * DAISY_BINS + l];
        cv::sepFilter2D(c == 0 ? smoothed : cube[(c - 1) * DAISY_BINS + l], out, CV_32F, g, g,
                        cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
      }
    }
    benchmark::DoNotOptimize(cube.back().data);
  }
}
BENCHMARK(BM_OpenCVDaisyLayers)->Name("daisy_layers/opencv")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
