#include "veltrix/sfm/svd.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "veltrix/check_exception.h"
#include "veltrix/sfm/uniform_index.h"

namespace veltrix::sfm {

namespace {

constexpr double kMinNormal = 2.2250738585072014e-308;
constexpr double kConvergence = 1e-7;
// Jacobi sweeps converge quadratically: a handful suffice for the sizes used
// here. The bound only ends inputs that rounding keeps above the tolerance.
constexpr int kMaxSweeps = 100;
constexpr uint32_t kSeed = 305419896;
constexpr double kGramSchmidtFloor = 2.220446049250313e-13;

double dot(const double* a, const double* b, int n) {
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

double squared_norm(const double* a, int n) { return dot(a, a, n); }

void scale(double* a, int n, double factor) {
  for (int k = 0; k < n; ++k) a[k] *= factor;
}

void rotate(double* row_i, double* row_j, int n, double c, double s) {
  for (int k = 0; k < n; ++k) {
    const double a = row_i[k];
    const double b = row_j[k];
    row_i[k] = c * a + s * b;
    row_j[k] = c * b - s * a;
  }
}

void swap_rows(double* a, double* b, int n) {
  for (int k = 0; k < n; ++k) std::swap(a[k], b[k]);
}

// The rotation (c, s) that makes two rows with squared norms a and b and dot
// product p orthogonal.
void rotation(double p, double a, double b, double& c, double& s) {
  const double sigma = p > 0 ? 1.0 : (p < 0 ? -1.0 : 0.0);
  if (sigma == 0.0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  const double zeta = (b - a) / (2.0 * p);
  if (zeta == 0.0) {
    // Equal norms: the general formula degenerates to the identity and the
    // sweeps would never end; 45 degrees makes the pair orthogonal.
    c = sigma * std::sqrt(0.5);
    s = std::sqrt(0.5);
    return;
  }
  double rho = sigma / std::sqrt(zeta * zeta + 1.0);
  double zeta_rho = zeta * rho;
  if (std::isinf(zeta * zeta)) {
    // A vanishing dot product against a large difference: the limits of the
    // two expressions (rho -> 0, zeta * rho -> sign(b - a)) instead of NaN.
    rho = std::copysign(0.0, sigma);
    zeta_rho = std::copysign(1.0, b - a);
  }
  if (b - a > 0) {
    s = std::sqrt(0.5 + 0.5 * zeta_rho);
    c = rho / (2.0 * s);
  } else {
    c = std::sqrt(0.5 - 0.5 * zeta_rho);
    s = rho / (2.0 * c);
  }
}

// Refills row k with random signs until it is independent of rows 0..k-1
// (two Gram-Schmidt passes) and has a usable norm; returns that norm.
double complete_row(Matrix<double>& m, int k, std::mt19937& generator) {
  const int length = m.cols();
  double* row = &m(k, 0);
  double norm = 0.0;
  for (int attempt = 0; attempt < 100 && !(norm > kMinNormal); ++attempt) {
    const double value = 1.0 / length;
    for (int e = 0; e < length; ++e) {
      const uint32_t u = uniform_index(generator, 2147483647u);
      row[e] = (u & 256u) != 0 ? value : -value;
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (int j = 0; j < k; ++j) {
        const double* other = &m(j, 0);
        const double d = dot(row, other, length);
        double sum = 0.0;
        for (int e = 0; e < length; ++e) {
          row[e] -= d * other[e];
          sum += std::abs(row[e]);
        }
        scale(row, length, sum > kGramSchmidtFloor ? 1.0 / sum : 0.0);
      }
    }
    norm = std::sqrt(squared_norm(row, length));
  }
  return norm;
}

}  // namespace

void svd(const Matrix<double>& A, Matrix<double>& U, Matrix<double>& W, Matrix<double>& Vt) {
  VELTRIX_CHECK(A.rows() > 1 && A.cols() > 1);
  const int m = A.rows();
  const int n = A.cols();
  const bool tall = m >= n;
  const int r = tall ? n : m;
  const int length = tall ? m : n;

  // Working rows: the columns of a tall matrix, the rows of a wide one, with
  // room for a full length x length basis.
  Matrix<double> work(r, length, 1);
  for (int i = 0; i < r; ++i) {
    for (int k = 0; k < length; ++k) work(i, k) = tall ? A(k, i) : A(i, k);
  }
  work.resize_rows(length, length, 1);

  Matrix<double> rotations(r, r, 1);
  for (int i = 0; i < r; ++i) rotations(i, i) = 1.0;
  std::vector<double> q(r);
  for (int i = 0; i < r; ++i) q[i] = squared_norm(&work(i, 0), length);

  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    // Another sweep while any pair was still far from orthogonal before its
    // rotation. Judging by the last pair alone stops while earlier pairs
    // are off by up to 1e-4 (10 x 10), and the factors are then orthogonal
    // to no better than that.
    bool converged = true;
    for (int i = 0; i < r - 1; ++i) {
      for (int j = i + 1; j < r; ++j) {
        double* row_i = &work(i, 0);
        double* row_j = &work(j, 0);
        const double p = dot(row_i, row_j, length);
        const double a = q[i];
        const double b = q[j];
        if (std::abs(p) > kConvergence * std::sqrt(a * b)) converged = false;
        double c = 1.0;
        double s = 0.0;
        rotation(p, a, b, c, s);
        rotate(row_i, row_j, length, c, s);
        q[i] = squared_norm(row_i, length);
        q[j] = squared_norm(row_j, length);
        rotate(&rotations(i, 0), &rotations(j, 0), r, c, s);
      }
    }
    if (converged) break;
  }

  std::vector<double> w(r);
  for (int i = 0; i < r; ++i) w[i] = std::sqrt(squared_norm(&work(i, 0), length));

  for (int i = 0; i < r - 1; ++i) {
    int largest = i;
    for (int k = i + 1; k < r; ++k) {
      if (w[k] > w[largest]) largest = k;
    }
    if (largest != i) {
      std::swap(w[i], w[largest]);
      swap_rows(&work(i, 0), &work(largest, 0), length);
      swap_rows(&rotations(i, 0), &rotations(largest, 0), r);
    }
  }

  std::mt19937 generator(kSeed);
  for (int k = 0; k < length; ++k) {
    double norm = 0.0;
    if (k < r && w[k] > kMinNormal) {
      norm = w[k];
    } else {
      norm = complete_row(work, k, generator);
    }
    scale(&work(k, 0), length, norm > kMinNormal ? 1.0 / norm : 0.0);
  }

  W = Matrix<double>(1, r, 1);
  for (int i = 0; i < r; ++i) W(0, i) = w[i];
  if (tall) {
    U = work.transposed();
    Vt = std::move(rotations);
  } else {
    U = rotations.transposed();
    Vt = std::move(work);
  }
}

void null_vector(const Matrix<double>& A, Matrix<double>& v) {
  Matrix<double> u;
  Matrix<double> w;
  Matrix<double> vt;
  svd(A, u, w, vt);
  v = vt.row(vt.rows() - 1).transposed();
}

bool invert(Matrix<double>& A, Matrix<double>& out, bool in_place) {
  Matrix<double> u;
  Matrix<double> w;
  Matrix<double> vt;
  svd(A, u, w, vt);
  constexpr double kEpsilon = 2.220446049250313e-16;
  Matrix<double> w_plus(vt.rows(), u.cols(), 1);
  const int count = vt.rows() < u.cols() ? vt.rows() : u.cols();
  bool full_rank = true;
  for (int i = 0; i < count; ++i) {
    if (std::abs(w(0, i)) > kEpsilon) {
      w_plus(i, i) = 1.0 / w(0, i);
    } else {
      full_rank = false;
    }
  }
  Matrix<double> inverse = vt.transposed() * w_plus * u.transposed();
  if (in_place) {
    A = std::move(inverse);
  } else {
    out = std::move(inverse);
  }
  return full_rank;
}

}  // namespace veltrix::sfm
