// Lens distortion of matched pixel positions, for the pose recovery.
#pragma once

#include <vector>

#include "veltrix/sfm/matrix.h"
#include "veltrix/sfm/point2d.h"

namespace veltrix::sfm {

// output becomes 1 x n: entry i is input point i in normalised camera
// coordinates ((x - cx) / fx, (y - cy) / fy) with the radial-tangential
// model of dist_coeffs (k1, k2, p1, p2, k3) applied once, forward; the result
// is not mapped back to pixels. intrinsics must be 3 x 3 (fx at (0, 0), fy
// at (1, 1), cx at (0, 2), cy at (1, 2)) and dist_coeffs 5 x 1. Checks, in
// order, leaving output untouched when one fails: "intrinsics.rows() == 3 &&
// intrinsics.cols() == 3", "fx > epsilon && fy > epsilon" (epsilon 2^-52; a
// NaN fails), "dist_coeffs.rows() == 5 && dist_coeffs.cols() == 1".
void undistort(const std::vector<Point2d>& points, Matrix<Point2d>& output,
               const Matrix<double>& intrinsics, const Matrix<double>& dist_coeffs);

}  // namespace veltrix::sfm
