/*
 * Estimates an essential matrix by handing a five-point model to a random sample consensus loop.
 * find_essential normalises the points and starts the loop; the callback supplies candidate
 * matrices for a sample and an error for each correspondence. The solver writes E as a combination
 * of four null-space matrices with unknown weights x, y, z and 1, reduces the constraints to one
 * polynomial in z, and recovers x and y for each real root. The callback keeps no state between
 * calls.
 */
#include "veltrix/sfm/five_point.h"

#include <cmath>
#include <complex>
#include <vector>

#include "base/logging.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/five_point_coefficients.h"
#include "veltrix/sfm/polynomial.h"
#include "veltrix/sfm/ransac_point_set_registrator.h"
#include "veltrix/sfm/svd.h"

namespace veltrix::sfm {

namespace {

// Room for ten stacked 3 x 3 solutions, one for each possible root of a tenth-degree polynomial.
constexpr int kSolutionRows = 30;
constexpr int kRootIterations = 300;
// Used for two tests in compute_models: the largest imaginary part of a root taken as real, and
// the smallest usable last entry of a null vector.
constexpr double kRealRoot = 1e-10;

// Q (n x 9): one epipolar constraint x2^T E x1 = 0 per correspondence, the
// nine entries of E in row-major order.
Matrix<double> epipolar_constraints(const Matrix<double>& points1, const Matrix<double>& points2) {
  const Matrix<double> x1 = points1.col(0);
  const Matrix<double> y1 = points1.col(1);
  const Matrix<double> x2 = points2.col(0);
  const Matrix<double> y2 = points2.col(1);
  const Matrix<double> columns[8] = {
      x1.multiply_elements(x2), y1.multiply_elements(x2), x2,
      x1.multiply_elements(y2), y1.multiply_elements(y2), y2,
      x1, y1,
  };
  const int n = points1.rows();
  Matrix<double> q(n, 9, 1);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 8; ++c) q(i, c) = columns[c](i, 0);
    q(i, 8) = 1.0;
  }
  return q;
}

// Row i of the 3 x 3 polynomial matrix of b evaluated at z.
Matrix<double> evaluate_polynomial_matrix(const Matrix<double>& b, double z) {
  // Horner evaluation with the highest power first: the first two entries are cubics of four
  // coefficients, the third a quartic of five, which makes up the 13 columns of b.
  Matrix<double> m(3, 3, 1);
  for (int i = 0; i < 3; ++i) {
    const double* r = &b(i, 0);
    m(i, 0) = ((r[0] * z + r[1]) * z + r[2]) * z + r[3];
    m(i, 1) = ((r[4] * z + r[5]) * z + r[6]) * z + r[7];
    m(i, 2) = (((r[8] * z + r[9]) * z + r[10]) * z + r[11]) * z + r[12];
  }
  return m;
}

}  // namespace

Matrix<double> find_essential(Matrix<double>& points1, Matrix<double>& points2,
                              Matrix<unsigned char>& mask, bool want_mask, double fx, double fy,
                              double cx, double cy, double probability, double threshold) {
  VELTRIX_CHECK(points1.cols() == 2 && points2.cols() == 2);
  const double inverse_fx = 1.0 / fx;
  const double inverse_fy = 1.0 / fy;
  for (Matrix<double>* points : {&points1, &points2}) {
    for (int i = 0; i < points->rows(); ++i) {
      (*points)(i, 0) = ((*points)(i, 0) - cx) * inverse_fx;
      (*points)(i, 1) = ((*points)(i, 1) - cy) * inverse_fy;
    }
  }

  Matrix<double> result;
  mask = Matrix<unsigned char>(1, points1.rows(), 1);
  // The pixel threshold is divided by the mean focal length to match the normalised points: 1
  // pixel at fx = fy = 1000 becomes 0.001.
  RANSACPointSetRegistrator<double> registrator(EMEstimatorCallback().clone(), 5,
                                                threshold / ((fy + fx) * 0.5), probability, 1000);
  registrator.estimate(points1, points2, result, mask, want_mask);
  return result;
}

int EMEstimatorCallback::compute_models(const Matrix<double>& points1,
                                        const Matrix<double>& points2,
                                        Matrix<double>& model) const {
  const Matrix<double> q = epipolar_constraints(points1, points2);
  Matrix<double> u;
  Matrix<double> w;
  Matrix<double> vt;
  svd(q, u, w, vt);

  // The right singular vectors of the four smallest singular values span
  // the essential matrices that satisfy the five constraints.
  double basis[36];
  // Five constraints on nine unknowns leave a four-dimensional null space, so rows 5 to 8 of vt
  // are read and vt must be the full 9 x 9 matrix.
  for (int k = 0; k < 4; ++k) {
    for (int m = 0; m < 9; ++m) basis[9 * k + m] = vt(5 + k, m);
  }

  Matrix<double> a(10, 20, 1);
  five_point_constraints(basis, a.data());
  Matrix<double> a1 = a.col_range(0, 10);
  const Matrix<double> a2 = a.col_range(10, 20);
  // Inverts in place. Multiplying the right half by this inverse has the effect of Gauss-Jordan
  // elimination: the left ten columns would become the identity, and g is what the right ten
  // become.
  const bool is_inverse = invert(a1, a1, true);
  if (!is_inverse) {
    // A degenerate sample (for example collinear or repeated points) has no
    // isolated solutions; it costs one iteration, not the estimation.
    LOG(INFO) << "five-point sample skipped: singular coefficient block";
    return 0;
  }
  const Matrix<double> g = a1 * a2;

  Matrix<double> b(3, 13, 1);
  // Row pairs (4, 5), (6, 7) and (8, 9) of g are combined as r - z * s, which cancels their
  // leading terms. Writing s one place further left than r is the multiplication by z: row[1]
  // becomes r[0] - s[1], and row[3] is r[2] alone. Places 0, 4 and 8 are subtracted from without
  // being set first, so b must start as zeros.
  for (int i = 0; i < 3; ++i) {
    const double* r = &g(2 * i + 4, 0);
    const double* s = &g(2 * i + 5, 0);
    double* row = &b(i, 0);
    for (int k = 0; k < 3; ++k) row[1 + k] = r[k];
    for (int k = 0; k < 3; ++k) row[5 + k] = r[3 + k];
    for (int k = 0; k < 4; ++k) row[9 + k] = r[6 + k];
    for (int k = 0; k < 3; ++k) row[k] -= s[k];
    for (int k = 0; k < 3; ++k) row[4 + k] -= s[3 + k];
    for (int k = 0; k < 4; ++k) row[8 + k] -= s[6 + k];
  }

  Matrix<double> c(1, 11, 1);
  // The determinant of two cubic columns and one quartic column has degree 3 + 3 + 4 = 10, hence
  // eleven coefficients.
  five_point_determinant(b.data(), c.data());
  std::vector<std::complex<double>> roots;
  solve_poly(c, roots, kRootIterations);

  Matrix<double> ematrix(kSolutionRows, 3, 1);
  int count = 0;
  for (const std::complex<double>& root : roots) {
    // Non-finite places stand for no root at all.
    if (!std::isfinite(root.real()) || !std::isfinite(root.imag())) continue;
    if (std::abs(root.imag()) > kRealRoot) continue;
    const double z = root.real();
    Matrix<double> v;
    // At a root the matrix is singular and its null vector is proportional to (x, y, 1), so
    // dividing by the last entry gives x and y.
    null_vector(evaluate_polynomial_matrix(b, z), v);
    // A last entry near zero has no finite x and y, so the root is dropped before the division.
    if (std::abs(v(2, 0)) < kRealRoot) continue;
    const double x = v(0, 0) / v(2, 0);
    const double y = v(1, 0) / v(2, 0);
    double e[9];
    double sum = 0.0;
    for (int m = 0; m < 9; ++m) {
      e[m] = x * basis[m] + y * basis[9 + m] + z * basis[18 + m] + basis[27 + m];
      sum += e[m] * e[m];
    }
    // The basis rows are orthonormal, so sum equals x * x + y * y + z * z + 1 up to rounding and
    // cannot be zero.
    const double scale = 1.0 / std::sqrt(sum);
    // Solution `count` fills rows 3 * count to 3 * count + 2: for count 2, m = 5 lands in row 7,
    // column 2.
    for (int m = 0; m < 9; ++m) ematrix(3 * count + m / 3, m % 3) = e[m] * scale;
    ++count;
  }

  if (count > 0) {
    const int end_row = 3 * count;
    VELTRIX_CHECK(end_row <= ematrix.rows());
    model = ematrix.row_range(0, end_row);
  }
  return count;
}

void EMEstimatorCallback::compute_errors(const Matrix<double>& points1,
                                         const Matrix<double>& points2,
                                         const Matrix<double>& model,
                                         Matrix<double>& errors) const {
  VELTRIX_CHECK(model.rows() >= 3 && model.cols() == 3);
  VELTRIX_CHECK(points1.rows() == points2.rows() && points1.cols() >= 2 && points2.cols() >= 2);
  const double e00 = model(0, 0), e01 = model(0, 1), e02 = model(0, 2);
  const double e10 = model(1, 0), e11 = model(1, 1), e12 = model(1, 2);
  const double e20 = model(2, 0), e21 = model(2, 1), e22 = model(2, 2);
  const int n = points1.rows();
  errors = Matrix<double>(n, 1, 1);
  for (int i = 0; i < n; ++i) {
    const double x1 = points1(i, 0);
    const double y1 = points1(i, 1);
    const double x2 = points2(i, 0);
    const double y2 = points2(i, 1);
    // a0 to a2 are E x1, and b0 and b1 the first two entries of E^T x2. Both serve the
    // denominator, while d = x2^T E x1 reuses a.
    const double a0 = e00 * x1 + e01 * y1 + e02;
    const double a1 = e10 * x1 + e11 * y1 + e12;
    const double a2 = e20 * x1 + e21 * y1 + e22;
    const double b0 = e00 * x2 + e10 * y2 + e20;
    const double b1 = e01 * x2 + e11 * y2 + e21;
    const double d = x2 * a0 + y2 * a1 + a2;
    // Scaling E changes numerator and denominator alike, so the error does not depend on its norm.
    // With e12 = -1, e21 = 1 and the rest 0, the points (0, 0) and (0, 0.1) give d = -0.1 and an
    // error of 0.01 / 2 = 0.005.
    errors(i, 0) = d * d / (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1);
  }
}

bool EMEstimatorCallback::accept_subset(const Matrix<double>& sample1,
                                        const Matrix<double>& sample2, int count) const {
  return true;
}

// With no fields to copy, a new object is a full clone, and the caller owns it.
std::unique_ptr<PointSetRegistrator<double>::Callback> EMEstimatorCallback::clone() const {
  return std::make_unique<EMEstimatorCallback>();
}

}  // namespace veltrix::sfm
