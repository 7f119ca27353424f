// Relative pose of a second camera from an essential matrix, and the
// triangulation of matched points.
#pragma once

#include "veltrix/sfm/matrix.h"
#include "veltrix/sfm/point2d.h"

namespace veltrix::sfm {

// Decomposes essential_matrix (3 x 3) into its four rotation and
// translation candidates ([Rb | t], [Rb | -t], [Ra | t], [Ra | -t], |t| = 1),
// triangulates the correspondences of image0 and image1 (1 x n lists of
// normalised camera coordinates) under each and keeps the first candidate
// with the most points in front of both cameras. result becomes n x 3: row
// j the point of correspondence j in the first camera's frame under that
// candidate; all zeros when no candidate has a point in front, and
// (0, 0, 0) for a point at infinity. Returns the number of points in front.
// Fails "essential_matrix.rows() == 3 && essential_matrix.cols() == 3" (for
// example for the empty matrix of a failed estimation), then the checks of
// triangulate_points.
int recover_pose(const Matrix<double>& essential_matrix, const Matrix<Point2d>& image0,
                 const Matrix<Point2d>& image1, Matrix<double>& result);

// Homogeneous points (4 x n), column j the right singular vector of the
// smallest singular value of the linear system of correspondence j under
// the 3 x 4 projections. Checks, in order: "image0.cols() == image1.cols()",
// "image0.rows() == 1 && image1.rows() == 1", "projection0.rows() == 3 &&
// projection0.cols() == 4", "projection1.rows() == 3 && projection1.cols() ==
// 4".
void triangulate_points(const Matrix<double>& projection0, const Matrix<double>& projection1,
                        const Matrix<Point2d>& image0, const Matrix<Point2d>& image1,
                        Matrix<double>& points);

// The 3 x 4 matrix [R | transition] of a 3 x 3 rotation and a 3 x 1
// translation; other shapes fail "R.rows() == 3 && R.cols() == 3 &&
// transition.rows() == 3 && transition.cols() == 1".
Matrix<double> compose_projection(const Matrix<double>& R, const Matrix<double>& transition);

}  // namespace veltrix::sfm
