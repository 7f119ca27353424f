/*
 * Turns pixel positions into distorted camera coordinates in one pass: checks both matrices, reads
 * the parameters into locals, then evaluates the same formula for each point. The focal lengths
 * are inverted once before the loop, which is why they must first be shown to exceed epsilon.
 */
#include "veltrix/sfm/undistort.h"

#include "veltrix/check_exception.h"

namespace veltrix::sfm {

void undistort(const std::vector<Point2d>& points, Matrix<Point2d>& output,
               const Matrix<double>& intrinsics, const Matrix<double>& dist_coeffs) {
  constexpr double epsilon = 2.220446049250313e-16;
  VELTRIX_CHECK(intrinsics.rows() == 3 && intrinsics.cols() == 3);
  const double fx = intrinsics(0, 0);
  const double fy = intrinsics(1, 1);
  VELTRIX_CHECK(fx > epsilon && fy > epsilon);
  VELTRIX_CHECK(dist_coeffs.rows() == 5 && dist_coeffs.cols() == 1);
  const double cx = intrinsics(0, 2);
  const double cy = intrinsics(1, 2);
  const double k1 = dist_coeffs(0, 0);
  const double k2 = dist_coeffs(1, 0);
  const double p1 = dist_coeffs(2, 0);
  const double p2 = dist_coeffs(3, 0);
  const double k3 = dist_coeffs(4, 0);
  const double inverse_fx = 1.0 / fx;
  const double inverse_fy = 1.0 / fy;

  const int n = static_cast<int>(points.size());
  output = Matrix<Point2d>(1, n, 1);
  Point2d* out = output.data();
  // One formula for every point, so vectorised and scalar iterations agree.
  for (int i = 0; i < n; ++i) {
    const double xn = (points[i].x - cx) * inverse_fx;
    const double yn = (points[i].y - cy) * inverse_fy;
    const double r2 = xn * xn + yn * yn;
    // Nested form of 1 + k1 r2 + k2 r2^2 + k3 r2^3. With xn = 0.5, yn = 0, k1 = 0.4 and the other
    // coefficients 0, r2 is 0.25, radial is 1.1 and x becomes 0.55.
    const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
    out[i].x = radial * xn + 2.0 * p1 * xn * yn + p2 * (r2 + 2.0 * xn * xn);
    out[i].y = radial * yn + 2.0 * p2 * xn * yn + p1 * (r2 + 2.0 * yn * yn);
  }
}

}  // namespace veltrix::sfm
