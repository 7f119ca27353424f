/*
 * Turns one photograph pair into triangulated points by running matching, essential matrix
 * estimation, distortion correction and pose recovery in sequence. The matched positions feed two
 * separate branches: matrix copies in pixels for the estimation, and the original lists for the
 * correction, whose output goes to the pose recovery. Both branches keep the match order, which
 * ties each result row to its match.
 */
#include "veltrix/sfm/sfm_tbb.h"

#include <tuple>

#include "veltrix/check_exception.h"
#include "veltrix/sfm/five_point.h"
#include "veltrix/sfm/matching_set.h"
#include "veltrix/sfm/pose.h"
#include "veltrix/sfm/undistort.h"

namespace veltrix::sfm {
namespace {

constexpr double kProbability = 0.999;
constexpr double kThreshold = 1.0;  // pixels

Matrix<double> point_matrix(const std::vector<Point2d>& points) {
  Matrix<double> out(static_cast<int>(points.size()), 2, 1);
  for (size_t k = 0; k < points.size(); ++k) {
    out(static_cast<int>(k), 0) = points[k].x;
    out(static_cast<int>(k), 1) = points[k].y;
  }
  return out;
}

}  // namespace

void sfm_tbb(const std::vector<base::Image<unsigned char>>& images, const double* camera_matrix,
             const double* dist_coeffs, int budget, Matrix<double>* result) {
  std::vector<Point2d> points_img_left;
  std::vector<Point2d> points_img_right;
  {
    // The inner block destroys the matching set once its point lists are taken, before the
    // estimation begins.
    const MatchingSet matching_set(images, budget);
    std::tie(points_img_left, points_img_right) = matching_set.points(0, 1);
  }
  VELTRIX_CHECK(points_img_left.size() >= 6);

  // find_essential normalises its point matrices in place; the lists stay
  // in pixels for the correction below.
  Matrix<double> left = point_matrix(points_img_left);
  Matrix<double> right = point_matrix(points_img_right);
  Matrix<unsigned char> mask;
  const double fx = camera_matrix[0];
  const double fy = camera_matrix[4];
  const double cx = camera_matrix[2];
  const double cy = camera_matrix[5];
  const Matrix<double> essential_matrix =
      find_essential(left, right, mask, false, fx, fy, cx, cy, kProbability, kThreshold);

  Matrix<double> intrinsics(3, 3, 1);
  // Index i runs along the rows: i = 5 lands at (1, 2), the place cy was read from above.
  for (int i = 0; i < 9; ++i) intrinsics(i / 3, i % 3) = camera_matrix[i];
  Matrix<double> distortion(5, 1, 1);
  for (int i = 0; i < 5; ++i) distortion(i, 0) = dist_coeffs[i];

  Matrix<Point2d> undistorted_left;
  Matrix<Point2d> undistorted_right;
  undistort(points_img_left, undistorted_left, intrinsics, distortion);
  undistort(points_img_right, undistorted_right, intrinsics, distortion);
  // The returned count is dropped, so a pair with no point in front of both cameras shows only as
  // rows of zeros.
  recover_pose(essential_matrix, undistorted_left, undistorted_right, *result);
}

}  // namespace veltrix::sfm
