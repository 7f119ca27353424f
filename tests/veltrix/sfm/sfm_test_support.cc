/*
 * Makes the inputs and comparisons for the two-view geometry tests. Scenes are synthesised from a
 * known rotation and translation: points are drawn in the first camera's frame, moved into the
 * second and projected through one shared set of intrinsics. The scene's accessors then repackage
 * the stored pixels, or derive the true essential matrix from that same pose, so an estimate can
 * be compared with exact ground truth. The matrix comparisons record shape mismatches as test
 * failures but still return a number.
 */
#include "sfm_test_support.h"

#include <cmath>
#include <random>

namespace veltrix::sfm::testing {

Matrix<double> matrix_of(int rows, int cols, const double* values) {
  Matrix<double> m(rows, cols, 1);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m(i, j) = values[i * cols + j];
  }
  return m;
}

Matrix<double> matrix_of(int rows, int cols, std::initializer_list<double> values) {
  EXPECT_EQ(static_cast<int>(values.size()), rows * cols);
  return matrix_of(rows, cols, values.begin());
}

// The text must match exactly. Only a CheckException is handled, so an exception of another type
// leaves this helper and is reported by the test framework.
void expect_check(const std::function<void()>& body, const std::string& condition) {
  try {
    body();
    ADD_FAILURE() << "no check failed; expected " << condition;
  } catch (const veltrix::CheckException& e) {
    EXPECT_EQ(std::string(e.what()), condition + " check failed");
  }
}

double max_difference(const Matrix<double>& a, const Matrix<double>& b) {
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.cols(), b.cols());
  double largest = 0.0;
  // Bounded by both shapes, so after a reported mismatch only the overlap is read.
  for (int i = 0; i < a.rows() && i < b.rows(); ++i) {
    for (int j = 0; j < a.cols() && j < b.cols(); ++j) {
      largest = std::max(largest, std::abs(a(i, j) - b(i, j)));
    }
  }
  return largest;
}

// One sign is chosen for the whole matrix, not per element. With a = (1, 0) and b = (-1, 0), plus
// is 4 and minus is 0, so the distance is 0.
double distance_up_to_sign(const Matrix<double>& a, const Matrix<double>& b) {
  double plus = 0.0;
  double minus = 0.0;
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < a.cols(); ++j) {
      plus += (a(i, j) - b(i, j)) * (a(i, j) - b(i, j));
      minus += (a(i, j) + b(i, j)) * (a(i, j) + b(i, j));
    }
  }
  return std::sqrt(std::min(plus, minus));
}

namespace {

// Rotation by `angle` radians about the unit axis (Rodrigues).
Matrix<double> rotation_about(double ax, double ay, double az, double angle) {
  // The formula below needs a unit axis, so any non-zero length is accepted and divided out;
  // make_scene passes (0.2, 1.0, 0.1).
  const double norm = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= norm;
  ay /= norm;
  az /= norm;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double k = 1.0 - c;
  return matrix_of(3, 3,
                   {c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s,
                    ay * ax * k + az * s, c + ay * ay * k, ay * az * k - ax * s,
                    az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k});
}

// With the default camera, (1, 0, 4) lands on x = 800 * 1 / 4 + 320 = 520, y = 240. z must not be
// zero.
Point2d project(const Camera& camera, double x, double y, double z) {
  return {camera.fx * x / z + camera.cx, camera.fy * y / z + camera.cy};
}

// Inverts project up to the lost depth: pixel (520, 240) gives (0.25, 0), which is x / z and y /
// z.
Point2d normalise(const Camera& camera, const Point2d& pixel) {
  return {(pixel.x - camera.cx) / camera.fx, (pixel.y - camera.cy) / camera.fy};
}

}  // namespace

Matrix<double> Scene::essential() const {
  const double tx = translation(0, 0);
  const double ty = translation(1, 0);
  const double tz = translation(2, 0);
  // Multiplying this matrix by a vector v gives the cross product t x v.
  const Matrix<double> skew = matrix_of(3, 3, {0, -tz, ty, tz, 0, -tx, -ty, tx, 0});
  Matrix<double> e = skew * rotation;
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) sum += e(i, j) * e(i, j);
  }
  // An essential matrix is defined only up to scale, so the length is fixed at 1. For a unit
  // translation the sum is 2 before scaling.
  return e * (1.0 / std::sqrt(sum));
}

Matrix<double> Scene::pixel_matrix1() const {
  Matrix<double> m(static_cast<int>(pixels1.size()), 2, 1);
  for (int i = 0; i < m.rows(); ++i) {
    m(i, 0) = pixels1[i].x;
    m(i, 1) = pixels1[i].y;
  }
  return m;
}

Matrix<double> Scene::pixel_matrix2() const {
  Matrix<double> m(static_cast<int>(pixels2.size()), 2, 1);
  for (int i = 0; i < m.rows(); ++i) {
    m(i, 0) = pixels2[i].x;
    m(i, 1) = pixels2[i].y;
  }
  return m;
}

// Computed from the stored pixels, so noise and outliers carry over into these coordinates.
Matrix<Point2d> Scene::normalised1() const {
  Matrix<Point2d> m(1, static_cast<int>(pixels1.size()), 1);
  for (int i = 0; i < m.cols(); ++i) m(0, i) = normalise(camera, pixels1[i]);
  return m;
}

Matrix<Point2d> Scene::normalised2() const {
  Matrix<Point2d> m(1, static_cast<int>(pixels2.size()), 1);
  for (int i = 0; i < m.cols(); ++i) m(0, i) = normalise(camera, pixels2[i]);
  return m;
}

Scene make_scene(int count, double outlier_fraction, double noise_pixels, uint32_t seed) {
  Scene scene;
  scene.rotation = rotation_about(0.2, 1.0, 0.1, 0.16);
  const double t[3] = {0.9, 0.15, 0.2};
  const double t_norm = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  scene.translation = matrix_of(3, 1, {t[0] / t_norm, t[1] / t_norm, t[2] / t_norm});

  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> lateral(-2.0, 2.0);
  std::uniform_real_distribution<double> depth(4.0, 8.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, noise_pixels > 0 ? noise_pixels : 1.0);
  const Matrix<double>& r = scene.rotation;
  const Matrix<double>& tr = scene.translation;
  for (int i = 0; i < count; ++i) {
    const double x = lateral(generator);
    const double y = lateral(generator);
    const double z = depth(generator);
    // With z at least 4 and x and y within 2 of the axis, z2 stays above 3.7, so the second
    // projection never divides by zero.
    const double x2 = r(0, 0) * x + r(0, 1) * y + r(0, 2) * z + tr(0, 0);
    const double y2 = r(1, 0) * x + r(1, 1) * y + r(1, 2) * z + tr(1, 0);
    const double z2 = r(2, 0) * x + r(2, 1) * y + r(2, 2) * z + tr(2, 0);
    Point2d p1 = project(scene.camera, x, y, z);
    Point2d p2 = project(scene.camera, x2, y2, z2);
    if (noise_pixels > 0) {
      p1.x += noise(generator);
      p1.y += noise(generator);
      p2.x += noise(generator);
      p2.y += noise(generator);
    }
    // Spread evenly: exactly floor(count * fraction) outliers.
    const bool outlier = std::floor((i + 1) * outlier_fraction + 1e-9) >
                         std::floor(i * outlier_fraction + 1e-9);
    // Ten points at fraction 0.3 mark i = 3, 6 and 9, where the running floor steps up. The 1e-9
    // keeps a product rounded just below a whole number from losing its step. The replacement
    // follows the noise, and its two extra draws shift the random sequence for later points.
    if (outlier) p2 = {640.0 * unit(generator), 480.0 * unit(generator)};
    scene.points.insert(scene.points.end(), {x, y, z});
    scene.pixels1.push_back(p1);
    scene.pixels2.push_back(p2);
    scene.outlier.push_back(outlier);
  }
  return scene;
}

}  // namespace veltrix::sfm::testing
