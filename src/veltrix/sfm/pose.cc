/*
 * Recovers the relative pose of two cameras by building all four poses an essential matrix allows
 * and letting the points vote. recover_pose makes each candidate with compose_projection, passes
 * it to triangulate_points beside a fixed first camera at the origin, and counts the points whose
 * depth passes in both views. The svd calls supply both the pose factors and the triangulated
 * points, and both uses rely on its descending order of singular values.
 */
#include "veltrix/sfm/pose.h"

#include <vector>

#include "veltrix/check_exception.h"
#include "veltrix/sfm/svd.h"
#include "veltrix/sfm/threshold_mask.h"

namespace veltrix::sfm {

Matrix<double> compose_projection(const Matrix<double>& R, const Matrix<double>& transition) {
  VELTRIX_CHECK(R.rows() == 3 && R.cols() == 3 && transition.rows() == 3 &&
                transition.cols() == 1);
  Matrix<double> projection(3, 4, 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) projection(i, j) = R(i, j);
    projection(i, 3) = transition(i, 0);
  }
  return projection;
}

void triangulate_points(const Matrix<double>& projection0, const Matrix<double>& projection1,
                        const Matrix<Point2d>& image0, const Matrix<Point2d>& image1,
                        Matrix<double>& points) {
  VELTRIX_CHECK(image0.cols() == image1.cols());
  VELTRIX_CHECK(image0.rows() == 1 && image1.rows() == 1);
  VELTRIX_CHECK(projection0.rows() == 3 && projection0.cols() == 4);
  VELTRIX_CHECK(projection1.rows() == 3 && projection1.cols() == 4);
  const int n = image0.cols();
  Matrix<double> out(n, 4, 1);
  Matrix<double> a(4, 4, 1);
  Matrix<double> u;
  Matrix<double> w;
  Matrix<double> vt;
  for (int j = 0; j < n; ++j) {
    const Point2d p0 = image0(0, j);
    const Point2d p1 = image1(0, j);
    for (int k = 0; k < 4; ++k) {
      // Each row is x * (P2 . X) - (P0 . X) = 0, the projection equation with its division
      // multiplied out. With the camera [I | 0] and p0.x = 0.5 the row is (-1, 0, 0.5, 0), which
      // vanishes on X = (0.5, 0, 1, 1).
      a(0, k) = p0.x * projection0(2, k) - projection0(0, k);
      a(1, k) = p0.y * projection0(2, k) - projection0(1, k);
      a(2, k) = p1.x * projection1(2, k) - projection1(0, k);
      a(3, k) = p1.y * projection1(2, k) - projection1(1, k);
    }
    svd(a, u, w, vt);
    for (int k = 0; k < 4; ++k) out(j, k) = vt(3, k);
  }
  points = out.transposed();
}

int recover_pose(const Matrix<double>& essential_matrix, const Matrix<Point2d>& image0,
                 const Matrix<Point2d>& image1, Matrix<double>& result) {
  VELTRIX_CHECK(essential_matrix.rows() == 3 && essential_matrix.cols() == 3);
  VELTRIX_CHECK(image0.cols() == image1.cols());

  Matrix<double> u;
  Matrix<double> singular;
  Matrix<double> vt;
  svd(essential_matrix, u, singular, vt);
  // Negating a 3 x 3 matrix flips the sign of its determinant. With both factors at +1, and w also
  // at +1, ra and rb are proper rotations, not reflections; the sign of the essential matrix this
  // may change is arbitrary anyway.
  if (u.determinant() < 0) u = -u;
  if (vt.determinant() < 0) vt = -vt;

  Matrix<double> w(3, 3, 1);
  w(0, 1) = -1.0;
  w(1, 0) = 1.0;
  w(2, 2) = 1.0;
  const Matrix<double> ra = u * w * vt;
  const Matrix<double> rb = u * w.transposed() * vt;
  const Matrix<double> t = u.col(2);
  const Matrix<double> minus_t = -t;
  const Matrix<double> candidates[4] = {
      compose_projection(rb, t),
      compose_projection(rb, minus_t),
      compose_projection(ra, t),
      compose_projection(ra, minus_t),
  };

  const int n = image0.cols();
  Matrix<double> points(3, n, 1);
  int best = 0;
  Matrix<double> identity(3, 3, 1);
  for (int i = 0; i < 3; ++i) identity(i, i) = 1.0;
  const Matrix<double> first = compose_projection(identity, Matrix<double>(3, 1, 1));

  for (const Matrix<double>& candidate : candidates) {
    Matrix<double> x;
    triangulate_points(first, candidate, image0, image1, x);
    // A singular vector has an arbitrary sign, so depths mean nothing until the fourth coordinate
    // is 1: (0.1, 0, -0.2, -0.1) becomes (-1, 0, 2, 1), at depth 2.
    x.divide_rows(x.row(3));
    const std::vector<bool> in_front0 = threshold_mask(x.row(2), 0.0);
    const std::vector<bool> in_front1 = threshold_mask(candidate.row(2) * x, 0.0);
    int good = 0;
    for (int j = 0; j < n; ++j) good += in_front0[j] && in_front1[j] ? 1 : 0;
    // The copy takes every column, also points that failed the depth test, so that row j of the
    // result still belongs to correspondence j.
    if (good > best) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < n; ++j) points(i, j) = x(i, j);
      }
      best = good;
    }
  }
  result = points.transposed();
  return best;
}

}  // namespace veltrix::sfm
