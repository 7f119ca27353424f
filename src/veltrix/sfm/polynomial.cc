/*
 * Finds polynomial roots in two ways: solve_poly refines all complex roots together by Weierstrass
 * (Durand-Kerner) iteration, and solve_cubic computes real roots in closed form up to degree
 * three. Coefficient order differs: solve_poly takes the constant term first, solve_cubic the
 * highest power first. solve_poly appends to its output while solve_cubic replaces it. The
 * iteration calls solve_cubic when an odd number of places coincide.
 */
#include "veltrix/sfm/polynomial.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "veltrix/check_exception.h"

namespace veltrix::sfm {

namespace {

using Complex = std::complex<double>;

constexpr double kDegreeEpsilon = 2.220446049250313e-16;

// The special step for a root that coincides exactly with s - 1 others:
// Newton's step num is replaced by a root of it of the multiplicity's kind.
Complex coincident_step(Complex num, int s) {
  const double re = num.real();
  const double im = num.imag();
  if (s % 2 == 0) {
    const double magnitude = std::abs(num);
    const double root_im = std::sqrt(magnitude / 2.0);
    return {std::sqrt((magnitude + re) / 2.0), re < 0 ? -root_im : root_im};
  }
  // For a cube root u + iv of num, eliminating v leaves this cubic in t = u^3, and v^2 = u^2/3 -
  // re/(3u). For num = 8 the first root is t = 8, giving u = 2 and v = 0.
  Matrix<double> cubic(4, 1, 1);
  cubic(0, 0) = 64.0;
  cubic(1, 0) = -48.0 * re;
  cubic(2, 0) = -(15.0 * re * re + 27.0 * im * im);
  cubic(3, 0) = -(re * re * re);
  Matrix<double> cubic_roots;
  solve_cubic(cubic, cubic_roots);
  const double root_re = std::cbrt(cubic_roots(0, 0));
  return {root_re, std::sqrt(root_re * root_re / 3.0 - re / (3.0 * root_re))};
}

}  // namespace

double solve_poly(const Matrix<double>& coefficients, std::vector<Complex>& roots,
                  int max_iterations) {
  const int degree = coefficients.rows() + coefficients.cols() - 2;
  if (degree < 0) throw std::length_error("solve_poly: no coefficients");
  VELTRIX_CHECK(coefficients.rows() > 0 && coefficients.cols() > 0);
  roots.reserve(roots.size() + static_cast<size_t>(degree));

  std::vector<Complex> c(static_cast<size_t>(degree) + 1);
  for (int i = 0; i <= degree; ++i) c[i] = Complex(coefficients.data()[i], 0.0);

  // Negligible leading coefficients are dropped because c[n] starts the denominator of each step;
  // n stops at 1 at the lowest for a non-constant input.
  int n = degree;
  while (n > 1 && std::abs(c[n].real()) + std::abs(c[n].imag()) <= kDegreeEpsilon) --n;

  // Places above the effective degree are never computed: an infinite
  // imaginary part marks them as no root.
  std::vector<Complex> places(static_cast<size_t>(degree),
                              Complex(0.0, std::numeric_limits<double>::infinity()));
  // The starts are powers of 1 + i: 1, 1 + i, 2i, -2 + 2i and so on. Their growing magnitudes keep
  // them distinct, so the first differences are not zero.
  Complex start(1.0, 0.0);
  for (int k = 0; k < n; ++k) {
    places[k] = start;
    start *= Complex(1.0, 1.0);
  }

  const int limit = max_iterations > 0 ? max_iterations : 1000;
  double max_correction = 0.0;
  for (int sweep = 0; sweep < limit; ++sweep) {
    max_correction = 0.0;
    for (int k = 0; k < n; ++k) {
      const Complex p = places[k];
      Complex num = c[n];
      Complex denom = c[n];
      int coinciding = 1;
      for (int j = 0; j < n; ++j) {
        // Horner's rule runs over all n coefficients, so the skip of j == k must come after this
        // line.
        num = num * p + c[n - 1 - j];
        if (j == k) continue;
        const Complex difference = p - places[j];
        if (difference != Complex(0.0, 0.0)) {
          denom *= difference;
        } else {
          ++coinciding;
        }
      }
      num /= denom;
      // A zero step needs no special form (the odd one would divide 0 by 0).
      if (coinciding > 1 && num != Complex(0.0, 0.0)) num = coincident_step(num, coinciding);
      // Stored at once, so later places in the same sweep already use the new value.
      places[k] = p - num;
      max_correction = std::max(max_correction, std::abs(num));
    }
    // Only an exactly zero correction ends the sweeps early; otherwise the limit does, and the
    // returned correction tells the caller how far the last sweep still moved.
    if (max_correction == 0.0) break;
  }

  for (Complex& place : places) {
    if (std::abs(place.imag()) < 1e-100) place = Complex(place.real(), 0.0);
  }
  roots.insert(roots.end(), places.begin(), places.end());
  return max_correction;
}

int solve_cubic(const Matrix<double>& coefficients, Matrix<double>& roots) {
  VELTRIX_CHECK((coefficients.rows() == 3 || coefficients.rows() == 4) &&
                coefficients.cols() == 1);
  const bool normalised = coefficients.rows() == 3;
  double a = normalised ? 1.0 : coefficients(0, 0);
  double b = coefficients(normalised ? 0 : 1, 0);
  double c = coefficients(normalised ? 1 : 2, 0);
  double d = coefficients(normalised ? 2 : 3, 0);

  // The coefficients are already copied out, so roots may be the same matrix as the input. Entries
  // beyond the returned count are 0.
  roots = Matrix<double>(3, 1, 1);
  double& x0 = roots(0, 0);
  double& x1 = roots(1, 0);
  double& x2 = roots(2, 0);

  if (a != 0.0) {
    const double inverse = 1.0 / a;
    b *= inverse;
    c *= inverse;
    d *= inverse;
    const double q = (b * b - 3.0 * c) / 9.0;
    const double r = ((2.0 * b * b - 9.0 * c) * b + 27.0 * d) / 54.0;
    const double discriminant = q * q * q - r * r;
    const double third = b / 3.0;
    if (discriminant > 0) {
      // Rounding can push the cosine a hair outside [-1, 1]; acos would
      // then give NaN for three roots that plainly exist.
      const double cosine = std::clamp(r / (std::abs(q) * std::sqrt(q)), -1.0, 1.0);
      // For x^3 - 6x^2 + 11x - 6, r = 0 gives theta = 30 degrees and the roots come out as 1, 3,
      // 2, so they are not sorted.
      const double theta = std::acos(cosine) / 3.0;
      const double scale = -2.0 * std::sqrt(q);
      x0 = scale * std::cos(theta) - third;
      x1 = scale * std::cos(theta + 2.0 * std::numbers::pi / 3.0) - third;
      x2 = scale * std::cos(theta + 4.0 * std::numbers::pi / 3.0) - third;
      return 3;
    }
    if (discriminant < 0) {
      // Adding |r| avoids cancellation and keeps e non-zero for the division. For x^3 - 8, r = -4
      // gives e = cbrt(4 + 4) = 2 and x0 = 2.
      double e = std::cbrt(std::sqrt(-discriminant) + std::abs(r));
      if (r > 0) e = -e;
      x0 = (e - third) + q / e;
      return 1;
    }
    const double root = std::cbrt(std::abs(r));
    // x1 is the double root: x^3 - 3x + 2 has q = r = 1, giving x0 = -2 and x1 = 1. Equal values
    // mean a triple root, reported once.
    if (r >= 0) {
      x0 = -2.0 * root - third;
      x1 = root - third;
    } else {
      x0 = 2.0 * root - third;
      x1 = -root - third;
    }
    if (x0 == x1) {
      x1 = 0.0;
      return 1;
    }
    return 2;
  }

  if (b != 0.0) {
    const double delta = c * c - 4.0 * b * d;
    if (delta < 0) return 0;
    const double root = std::sqrt(delta);
    const double q1 = (root - c) / 2.0;
    const double q2 = -(root + c) / 2.0;
    // Taking the larger magnitude avoids subtracting nearly equal numbers; the other root follows
    // from the product d / b. For x^2 - 3x + 2, q = 2 gives roots 2 and 1.
    const double q = std::abs(q1) > std::abs(q2) ? q1 : q2;
    x0 = q / b;
    if (delta == 0) return 1;
    // delta > 0 keeps |q| >= sqrt(delta) / 2 > 0.
    x1 = d / q;
    return 2;
  }

  if (c != 0.0) {
    x0 = -d / c;
    return 1;
  }
  // With all coefficients zero every x is a solution, reported as -1; a non-zero constant has
  // none.
  return d == 0.0 ? -1 : 0;
}

}  // namespace veltrix::sfm
