/*
 * Checks the mapping from pixels to normalised coordinates with five distortion coefficients,
 * using cases small enough to work by hand. The expected values come from applying the distortion
 * polynomial directly, not from inverting it. Further tests cover an empty list and arguments that
 * must be refused before the output is touched.
 */
#include "veltrix/sfm/undistort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sfm_test_support.h"

namespace veltrix::sfm {
namespace {

using testing::expect_check;
using testing::matrix_of;

// The focal lengths 100 and 50 differ, as do the centres 20 and 10, so swapped axes would show.
// Pixel (70, 35) gives (50 / 100, 25 / 50) = (0.5, 0.5).
const Matrix<double> kIntrinsics = matrix_of(3, 3, {100, 0, 20, 0, 50, 10, 0, 0, 1});

TEST(SfmUndistort, AppliesTheForwardModelOnceToNormalisedCoordinates) {
  struct Case {
    Point2d pixel;
    double k1, k2, p1, p2, k3;
    Point2d expected;
  };
  const Case cases[] = {
      // Without coefficients: the normalised coordinates.
      {{70, 35}, 0, 0, 0, 0, 0, {0.5, 0.5}},
      // The principal point stays at the origin whatever the coefficients.
      {{20, 10}, 0.3, -0.2, 0.01, 0.02, 0.5, {0, 0}},
      // (0.5, 0): r2 = 0.25, radial 1.025, tangential 0.2 * 0.75 and 0.04 * 0.25.
      {{70, 10}, 0.1, 0, 0.04, 0.2, 0, {0.6625, 0.01}},
      // (0, 1): r2 = 1, radial 1 + 1 * (0.1 + 1 * (0.2 + 0.3)) = 1.6.
      {{20, 60}, 0.1, 0.2, 0, 0, 0.3, {0, 1.6}},
  };
  for (const Case& c : cases) {
    Matrix<Point2d> output;
    // The column order is k1, k2, p1, p2, k3, with the third radial term last. In the third case x
    // is 0.5 * 1.025 + 0.15 = 0.6625.
    undistort({c.pixel}, output, kIntrinsics, matrix_of(5, 1, {c.k1, c.k2, c.p1, c.p2, c.k3}));
    ASSERT_EQ(output.rows(), 1);
    ASSERT_EQ(output.cols(), 1);
    EXPECT_NEAR(output(0, 0).x, c.expected.x, 1e-15) << c.pixel.x << "," << c.pixel.y;
    EXPECT_NEAR(output(0, 0).y, c.expected.y, 1e-15) << c.pixel.x << "," << c.pixel.y;
  }
}

TEST(SfmUndistort, EmptyListGivesAnEmptyRow) {
  // Starts with three columns so that a result left unresized would be noticed.
  Matrix<Point2d> output(1, 3, 1);
  undistort({}, output, kIntrinsics, Matrix<double>(5, 1, 1));
  EXPECT_EQ(output.rows(), 1);
  EXPECT_EQ(output.cols(), 0);
}

TEST(SfmUndistort, ChecksLeaveTheOutputUntouched) {
  // Already has the shape one point needs, so an early write would replace the marker (7, 8) even
  // without a resize.
  Matrix<Point2d> output(1, 1, 1);
  output(0, 0) = {7, 8};
  const std::vector<Point2d> points = {{1, 2}};
  const Matrix<double> coefficients(5, 1, 1);
  expect_check([&] { undistort(points, output, Matrix<double>(3, 2, 1), coefficients); },
               "intrinsics.rows() == 3 && intrinsics.cols() == 3");
  expect_check([&] { undistort(points, output, matrix_of(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 1}),
                               coefficients); },
               "fx > epsilon && fy > epsilon");
  // Comparisons with NaN are false, so a check written as "greater than epsilon" refuses it just
  // as it refuses zero.
  expect_check([&] { undistort(points, output, matrix_of(3, 3, {1, 0, 0, 0, std::nan(""), 0, 0, 0, 1}),
                               coefficients); },
               "fx > epsilon && fy > epsilon");
  expect_check([&] { undistort(points, output, kIntrinsics, Matrix<double>(4, 1, 1)); },
               "dist_coeffs.rows() == 5 && dist_coeffs.cols() == 1");
  EXPECT_EQ(output(0, 0).x, 7.0);
  EXPECT_EQ(output(0, 0).y, 8.0);
}

}  // namespace
}  // namespace veltrix::sfm
