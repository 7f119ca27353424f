// Helpers of the two-view geometry tests: matrices from literals, failed
// checks, and a synthetic two-camera scene.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "veltrix/check_exception.h"
#include "veltrix/sfm/matrix.h"
#include "veltrix/sfm/point2d.h"

namespace veltrix::sfm::testing {

// rows x cols (alignment 1) filled row by row from `values`.
Matrix<double> matrix_of(int rows, int cols, const double* values);
Matrix<double> matrix_of(int rows, int cols, std::initializer_list<double> values);

// Runs `body` and expects a veltrix::CheckException whose text is
// "<condition> check failed".
void expect_check(const std::function<void()>& body, const std::string& condition);

// max |a(i, j) - b(i, j)|; shapes must match.
double max_difference(const Matrix<double>& a, const Matrix<double>& b);

// Frobenius norm of a - s * b for the sign s in {1, -1} that fits better.
double distance_up_to_sign(const Matrix<double>& a, const Matrix<double>& b);

struct Camera {
  double fx = 800.0;
  double fy = 780.0;
  double cx = 320.0;
  double cy = 240.0;
};

// Points in front of two cameras: the first at the origin looking along +z,
// the second at X2 = R X + t. Pixel positions are exact unless noise is
// asked for; `outlier` marks the floor(count * outlier_fraction)
// correspondences, spread evenly, whose second position was replaced by a
// random pixel of a 640 x 480 image.
struct Scene {
  Camera camera;
  Matrix<double> rotation;     // 3 x 3
  Matrix<double> translation;  // 3 x 1
  std::vector<Point2d> pixels1;
  std::vector<Point2d> pixels2;
  std::vector<double> points;  // x, y, z per point, first camera's frame
  std::vector<bool> outlier;

  // The true essential matrix [t]x R, unit Frobenius norm.
  Matrix<double> essential() const;
  // n x 2 pixel lists as find_essential takes them.
  Matrix<double> pixel_matrix1() const;
  Matrix<double> pixel_matrix2() const;
  // 1 x n lists of normalised camera coordinates.
  Matrix<Point2d> normalised1() const;
  Matrix<Point2d> normalised2() const;
};

// `count` points with depths 4..8 seen by both cameras; R rotates by about
// 9 degrees and |t| = 1 with t mostly sideways. Fixed seed.
Scene make_scene(int count, double outlier_fraction, double noise_pixels, uint32_t seed);

}  // namespace veltrix::sfm::testing
