// find_essential against OpenCV's findEssentialMat on 2,000 correspondences
// of which 30% are outliers, at the same threshold (1 px) and confidence
// (0.999). Both run one thread; report ours / theirs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "bench/reference_ratio.h"
#include "veltrix/sfm/five_point.h"
#include "veltrix/sfm/matrix.h"

namespace {

constexpr double kFx = 2877.217377021806;
constexpr double kFy = 2877.217377021806;
constexpr double kCx = 1508.2196433319139;
constexpr double kCy = 1997.9189161725863;
constexpr int kCount = 2000;

struct Correspondences {
  std::vector<cv::Point2d> left;
  std::vector<cv::Point2d> right;
};

// Points 4..8 units in front of a camera of the structure-from-motion
// workload's intrinsics, seen again after a small rotation and a sideways
// step, with 0.5 px noise; 30% of them, spread evenly, get a random right
// position.
const Correspondences& correspondences() {
  static const Correspondences scene = [] {
    Correspondences out;
    std::mt19937 generator(2024);
    std::uniform_real_distribution<double> lateral(-2.5, 2.5);
    std::uniform_real_distribution<double> depth(4.0, 8.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.5);
    const double angle = 0.12;
    const double c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < kCount; ++i) {
      const double x = lateral(generator), y = lateral(generator), z = depth(generator);
      // Rotation about y, then a step of length 1 mostly along x.
      const double x2 = c * x + s * z + 0.95, y2 = y + 0.2, z2 = -s * x + c * z + 0.24;
      out.left.emplace_back(kFx * x / z + kCx + noise(generator), kFy * y / z + kCy + noise(generator));
      if (std::floor((i + 1) * 0.3) > std::floor(i * 0.3)) {
        out.right.emplace_back(3016.0 * unit(generator), 4000.0 * unit(generator));
      } else {
        out.right.emplace_back(kFx * x2 / z2 + kCx + noise(generator),
                               kFy * y2 / z2 + kCy + noise(generator));
      }
    }
    return out;
  }();
  return scene;
}

veltrix::sfm::Matrix<double> to_matrix(const std::vector<cv::Point2d>& points) {
  veltrix::sfm::Matrix<double> m(static_cast<int>(points.size()), 2, 1);
  for (int i = 0; i < m.rows(); ++i) {
    m(i, 0) = points[i].x;
    m(i, 1) = points[i].y;
  }
  return m;
}

void BM_FindEssential(benchmark::State& state) {
  const Correspondences& scene = correspondences();
  const veltrix::sfm::Matrix<double> left = to_matrix(scene.left);
  const veltrix::sfm::Matrix<double> right = to_matrix(scene.right);
  for (auto _ : state) {
    // find_essential normalises its inputs in place: fresh copies each time.
    veltrix::sfm::Matrix<double> points1 = left;
    veltrix::sfm::Matrix<double> points2 = right;
    veltrix::sfm::Matrix<unsigned char> mask;
    veltrix::sfm::Matrix<double> e = veltrix::sfm::find_essential(
        points1, points2, mask, false, kFx, kFy, kCx, kCy, 0.999, 1.0);
    benchmark::DoNotOptimize(e.data());
  }
}
BENCHMARK(BM_FindEssential)->Name("find_essential/veltrix")->Unit(benchmark::kMillisecond);

void BM_OpenCVFindEssentialMat(benchmark::State& state) {
  cv::setNumThreads(1);
  const Correspondences& scene = correspondences();
  const cv::Mat camera = (cv::Mat_<double>(3, 3) << kFx, 0, kCx, 0, kFy, kCy, 0, 0, 1);
  for (auto _ : state) {
    cv::Mat e = cv::findEssentialMat(scene.left, scene.right, camera, cv::RANSAC, 0.999, 1.0);
    benchmark::DoNotOptimize(e.data);
  }
}
BENCHMARK(BM_OpenCVFindEssentialMat)->Name("find_essential/opencv")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
