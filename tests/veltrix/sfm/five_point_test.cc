/*
 * Tests the estimation of an essential matrix from five or more point pairs, from the bottom up:
 * the generated polynomial coefficients, then the models of a minimal sample, then the full search
 * with its mask. Scenes come with a known matrix, so results are compared with it up to sign and
 * through the Sampson errors of the inliers. Tests that call the estimator callback directly
 * normalise the pixels first, while find_essential takes pixels and normalises them in place. A
 * points matrix is therefore good for one call, and tests that repeat a search build new ones.
 */
#include "veltrix/sfm/five_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/logging.h"
#include "sfm_test_support.h"
#include "veltrix/sfm/five_point_coefficients.h"
#include "veltrix/sfm/polynomial.h"

namespace veltrix::sfm {
namespace {

using testing::Camera;
using testing::distance_up_to_sign;
using testing::expect_check;
using testing::make_scene;
using testing::matrix_of;
using testing::Scene;

double frobenius(const Matrix<double>& m) {
  double sum = 0.0;
  for (int i = 0; i < m.rows(); ++i) {
    for (int j = 0; j < m.cols(); ++j) sum += m(i, j) * m(i, j);
  }
  return std::sqrt(sum);
}

// n x 2 normalised coordinates of the scene's pixels.
Matrix<double> normalised(const Scene& scene, const std::vector<Point2d>& pixels) {
  // Row i belongs to scene point i, which lets callers look up scene.outlier by the same index.
  // The mapping is the one find_essential applies to pixels.
  Matrix<double> m(static_cast<int>(pixels.size()), 2, 1);
  for (int i = 0; i < m.rows(); ++i) {
    m(i, 0) = (pixels[i].x - scene.camera.cx) / scene.camera.fx;
    m(i, 1) = (pixels[i].y - scene.camera.cy) / scene.camera.fy;
  }
  return m;
}

// The largest Sampson error of the scene's inliers under `model`.
double largest_inlier_error(const Scene& scene, const Matrix<double>& model) {
  Matrix<double> errors;
  EMEstimatorCallback().compute_errors(normalised(scene, scene.pixels1),
                                       normalised(scene, scene.pixels2), model, errors);
  // With no inliers in the scene this stays 0 and would satisfy any upper bound, so the scene
  // needs at least one.
  double largest = 0.0;
  for (int i = 0; i < errors.rows(); ++i) {
    if (!scene.outlier[i]) largest = std::max(largest, errors(i, 0));
  }
  return largest;
}

// The generated closed forms against the definitions evaluated directly.
TEST(SfmFivePoint, GeneratedCoefficientsMatchDirectEvaluation) {
  std::mt19937 generator(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int trial = 0; trial < 5; ++trial) {
    // Four 3 x 3 matrices of nine entries each, stored row by row. The candidate is x, y and z
    // times the first three plus the fourth, whose factor is fixed at 1.
    double basis[36];
    for (double& v : basis) v = value(generator);
    double a[200];
    five_point_constraints(basis, a);
    const double x = value(generator), y = value(generator), z = value(generator);
    // The order of these monomials is the column order of the 10 x 20 table. Changing one without
    // the other pairs coefficients with the wrong terms.
    const double monomials[20] = {x * x * x, y * y * y, x * x * y, x * y * y, x * x * z, x * x,
                                  y * y * z, y * y, x * y * z, x * y, x * z * z, x * z, x,
                                  y * z * z, y * z, y, z * z * z, z * z, z, 1.0};
    Matrix<double> e(3, 3, 1);
    for (int m = 0; m < 9; ++m) {
      e(m / 3, m % 3) = x * basis[m] + y * basis[9 + m] + z * basis[18 + m] + basis[27 + m];
    }
    const Matrix<double> eet = e * e.transposed();
    // An essential matrix E satisfies E E^T E - 0.5 trace(E E^T) E = 0 and det E = 0. The random e
    // does not, so the generated rows must reproduce nonzero values as well.
    const double half_trace = 0.5 * (eet(0, 0) + eet(1, 1) + eet(2, 2));
    Matrix<double> constraint = eet * e;
    constraint -= e * half_trace;
    // Row 0 is the determinant, and rows 1 to 9 are the entries of the matrix constraint, row by
    // row.
    double expected[10] = {e.determinant()};
    for (int m = 0; m < 9; ++m) expected[1 + m] = constraint(m / 3, m % 3);
    for (int row = 0; row < 10; ++row) {
      double sum = 0.0;
      for (int column = 0; column < 20; ++column) sum += a[20 * row + column] * monomials[column];
      EXPECT_NEAR(sum, expected[row], 1e-12) << "row " << row;
    }

    // Three rows of 13 coefficients: two cubics with 4 each and a quartic with 5, highest power
    // first. The determinant has degree 3 + 3 + 4 = 10, hence 11 coefficients in c.
    double b[39];
    for (double& v : b) v = value(generator);
    double c[11];
    five_point_determinant(b, c);
    Matrix<double> m(3, 3, 1);
    for (int i = 0; i < 3; ++i) {
      const double* r = b + 13 * i;
      m(i, 0) = r[0] * z * z * z + r[1] * z * z + r[2] * z + r[3];
      m(i, 1) = r[4] * z * z * z + r[5] * z * z + r[6] * z + r[7];
      m(i, 2) = r[8] * z * z * z * z + r[9] * z * z * z + r[10] * z * z + r[11] * z + r[12];
    }
    double polynomial = 0.0;
    // Horner's scheme from the top down, so c[k] belongs to z^k, the opposite order to the rows of
    // b.
    for (int k = 10; k >= 0; --k) polynomial = polynomial * z + c[k];
    EXPECT_NEAR(polynomial, m.determinant(), 1e-12);
  }
}

TEST(SfmFivePoint, FivePointsGiveUnitSolutionsOneOfThemTheTrueMatrix) {
  const Scene scene = make_scene(5, 0.0, 0.0, 21);
  Matrix<double> model;
  const int count = EMEstimatorCallback().compute_models(normalised(scene, scene.pixels1),
                                                         normalised(scene, scene.pixels2), model);
  ASSERT_GT(count, 0);
  // The solutions come from a polynomial of degree 10, which has at most 10 real roots.
  ASSERT_LE(count, 10);
  ASSERT_EQ(model.rows(), 3 * count);
  ASSERT_EQ(model.cols(), 3);
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < count; ++k) {
    // Solutions are stacked vertically, three rows each.
    const Matrix<double> e = model.row_range(3 * k, 3 * k + 3);
    EXPECT_NEAR(frobenius(e), 1.0, 1e-12);
    // Every solution fits all five points, so the error cannot tell which one is true. Only the
    // comparison with the scene's matrix below can.
    EXPECT_LT(largest_inlier_error(scene, e), 1e-20);
    best = std::min(best, distance_up_to_sign(e, scene.essential()));
  }
  EXPECT_LT(best, 1e-9);
}

// Degenerate samples (here every point at the principal point, or a
// coordinate that is not a number) make the 10 x 10 block singular: the
// sample yields nothing instead of ending the estimation.
TEST(SfmFivePoint, DegenerateSamplesYieldNoModels) {
  const Matrix<double> centre(5, 2, 1);
  Matrix<double> broken = matrix_of(5, 2, {0.1, 0.2, -0.3, 0.1, 0.2, 0.2, 0.4, -0.1, 0, 0.3});
  broken(2, 1) = std::nan("");
  const Matrix<double>* samples[] = {&centre, &broken};
  for (const Matrix<double>* points : samples) {
    // The marker value 7 shows that a sample without solutions leaves the caller's model as it
    // was.
    Matrix<double> model = matrix_of(1, 1, {7});
    EXPECT_EQ(EMEstimatorCallback().compute_models(*points, *points, model), 0);
    EXPECT_EQ(model(0, 0), 7.0);
  }
}

TEST(SfmFindEssential, OnlyDegenerateSamplesGiveNoMatrix) {
  const Camera k;
  Matrix<double> points1(20, 2, 1);
  for (int i = 0; i < 20; ++i) {
    // Normalising maps every point to (0, 0). Twenty points are more than the minimal five, so the
    // search really draws samples instead of solving once.
    points1(i, 0) = k.cx;
    points1(i, 1) = k.cy;
  }
  Matrix<double> points2 = points1;
  Matrix<unsigned char> mask;
  // Every sample is degenerate: quiet the thousand INFO lines.
  const int level = logging::GetMinLogLevel();
  logging::SetMinLogLevel(logging::LOG_WARNING);
  const Matrix<double> e =
      find_essential(points1, points2, mask, true, k.fx, k.fy, k.cx, k.cy, 0.999, 1.0);
  // The log level is process-wide, so it is put back before the assertions, where a fatal failure
  // would leave the test early.
  logging::SetMinLogLevel(level);
  EXPECT_EQ(e.rows(), 0);
  ASSERT_EQ(mask.rows(), 1);  // no model won: the mask as find_essential made it
  ASSERT_EQ(mask.cols(), 20);
}

TEST(SfmFindEssential, NoiseFreePointsGiveTheTrueMatrix) {
  const Scene scene = make_scene(100, 0.0, 0.0, 3);
  Matrix<double> points1 = scene.pixel_matrix1();
  Matrix<double> points2 = scene.pixel_matrix2();
  Matrix<unsigned char> mask;
  const Camera& k = scene.camera;
  const Matrix<double> e =
      find_essential(points1, points2, mask, false, k.fx, k.fy, k.cx, k.cy, 0.999, 1.0);
  ASSERT_EQ(e.rows(), 3);
  ASSERT_EQ(e.cols(), 3);
  EXPECT_NEAR(frobenius(e), 1.0, 1e-12);
  // E and -E describe the same geometry, so the sign of the result is free.
  EXPECT_LT(distance_up_to_sign(e, scene.essential()), 1e-9);
  EXPECT_LT(largest_inlier_error(scene, e), 1e-20);
  // Without want_mask the mask is the 1 x n zero matrix.
  ASSERT_EQ(mask.rows(), 1);
  ASSERT_EQ(mask.cols(), 100);
  EXPECT_EQ(mask(0, 99), 0);
}

TEST(SfmFindEssential, ThirtyPercentOutliersGiveTheMatrixAndItsInliers) {
  const Scene scene = make_scene(300, 0.3, 0.2, 5);
  Matrix<double> points1 = scene.pixel_matrix1();
  Matrix<double> points2 = scene.pixel_matrix2();
  Matrix<unsigned char> mask;
  const Camera& k = scene.camera;
  const Matrix<double> e =
      find_essential(points1, points2, mask, true, k.fx, k.fy, k.cx, k.cy, 0.999, 1.0);
  ASSERT_EQ(e.rows(), 3);
  EXPECT_LT(distance_up_to_sign(e, scene.essential()), 0.05);
  // A winning model leaves an n x 1 mask, while the cases without one have 1 x n. Code reading the
  // mask has to allow for both shapes.
  ASSERT_EQ(mask.rows(), 300);
  ASSERT_EQ(mask.cols(), 1);
  int inliers_kept = 0;
  int outliers_kept = 0;
  for (int i = 0; i < 300; ++i) {
    if (scene.outlier[i]) outliers_kept += mask(i, 0);
    else inliers_kept += mask(i, 0);
  }
  EXPECT_GE(inliers_kept, 200);  // of 210, with 0.2 px noise and a 1 px threshold
  // A few outliers may pass by chance, since the error only measures how far a point lies from its
  // epipolar line, not where along it.
  EXPECT_LE(outliers_kept, 3);

  // Equal inputs give equal outputs.
  Matrix<double> again1 = scene.pixel_matrix1();
  Matrix<double> again2 = scene.pixel_matrix2();
  Matrix<unsigned char> again_mask;
  const Matrix<double> again =
      find_essential(again1, again2, again_mask, true, k.fx, k.fy, k.cx, k.cy, 0.999, 1.0);
  // The difference must be exactly 0, so the samples drawn may not vary from call to call.
  EXPECT_EQ(testing::max_difference(again, e), 0.0);
}

TEST(SfmFindEssential, ExactlyFivePointsReturnEverySolutionAndMarkAllPoints) {
  const Scene scene = make_scene(5, 0.0, 0.0, 21);
  Matrix<double> points1 = scene.pixel_matrix1();
  Matrix<double> points2 = scene.pixel_matrix2();
  Matrix<unsigned char> mask;
  const Camera& k = scene.camera;
  const Matrix<double> e =
      find_essential(points1, points2, mask, true, k.fx, k.fy, k.cx, k.cy, 0.999, 1.0);
  // With only the minimal five points there is nothing left to rank the solutions by, so the stack
  // holds more than one and the caller must choose.
  ASSERT_GT(e.rows(), 3);
  ASSERT_EQ(e.rows() % 3, 0);
  ASSERT_EQ(mask.rows(), 1);
  ASSERT_EQ(mask.cols(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mask(0, i), 1);
}

TEST(SfmFindEssential, FewerThanFivePointsGiveNoMatrix) {
  const Scene scene = make_scene(4, 0.0, 0.0, 21);
  Matrix<double> points1 = scene.pixel_matrix1();
  Matrix<double> points2 = scene.pixel_matrix2();
  Matrix<unsigned char> mask;
  const Matrix<double> e = find_essential(points1, points2, mask, true, 800, 780, 320, 240, 0.999, 1.0);
  EXPECT_EQ(e.rows(), 0);
  EXPECT_EQ(e.cols(), 0);
  EXPECT_EQ(e.data(), nullptr);
}

TEST(SfmFindEssential, NormalisesTheCallersPointsEveryCall) {
  Matrix<double> points1 = matrix_of(2, 2, {420, 340, 320, 240});
  Matrix<double> points2 = points1;
  Matrix<unsigned char> mask;
  // Two points are too few for a model, yet they are still normalised: (420 - 320) / 100 = 1 and
  // (340 - 240) / 50 = 2.
  find_essential(points1, points2, mask, false, 100, 50, 320, 240, 0.999, 1.0);
  EXPECT_EQ(testing::max_difference(points1, matrix_of(2, 2, {1, 2, 0, 0})), 0.0);
  // The second call treats the normalised values as pixels again, so 1 becomes (1 - 320) / 100 =
  // -3.19. Passing the same matrices twice is not harmless.
  find_essential(points1, points2, mask, false, 100, 50, 320, 240, 0.999, 1.0);
  EXPECT_NEAR(points1(0, 0), (1.0 - 320) / 100, 1e-15);
  EXPECT_NEAR(points2(1, 1), (0.0 - 240) / 50, 1e-15);
  Matrix<double> wrong(6, 3, 1);
  expect_check([&] { find_essential(wrong, wrong, mask, false, 1, 1, 0, 0, 0.999, 1.0); },
               "points1.cols() == 2 && points2.cols() == 2");
}

}  // namespace
}  // namespace veltrix::sfm
