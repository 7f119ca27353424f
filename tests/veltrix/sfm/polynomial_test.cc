/*
 * Checks the polynomial root finders and the threshold mask against known roots and values. The
 * two solvers read coefficients in opposite orders: solve_poly takes the constant term first,
 * solve_cubic the leading one. solve_poly appends to its roots vector and returns a correction
 * that is tiny once the roots have converged; solve_cubic reshapes its output matrix and returns a
 * root count.
 */
#include "veltrix/sfm/polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <vector>

#include "numpy_references.h"
#include "sfm_test_support.h"
#include "veltrix/sfm/threshold_mask.h"

namespace veltrix::sfm {
namespace {

namespace ref = numpy_references;
using testing::expect_check;
using testing::matrix_of;

TEST(SfmSolvePoly, SquareMinusOneHasRealRootsOneAndMinusOne) {
  std::vector<std::complex<double>> roots;
  // Coefficients -1, 0, 1 stand for x^2 - 1. The limit of 0 does not mean no iterations, as
  // converged roots are expected.
  const double correction = solve_poly(matrix_of(1, 3, {-1, 0, 1}), roots, 0);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_LT(correction, 1e-15);
  EXPECT_NEAR(std::max(roots[0].real(), roots[1].real()), 1.0, 1e-15);
  EXPECT_NEAR(std::min(roots[0].real(), roots[1].real()), -1.0, 1e-15);
  EXPECT_EQ(roots[0].imag(), 0.0);
  EXPECT_EQ(roots[1].imag(), 0.0);
}

TEST(SfmSolvePoly, DegreeTenMatchesNumpyRoots) {
  std::vector<std::complex<double>> roots = {{42.0, 0.0}};  // appended after what is there
  solve_poly(matrix_of(11, 1, ref::kPolynomial), roots, 300);
  ASSERT_EQ(roots.size(), 11u);
  EXPECT_EQ(roots[0], std::complex<double>(42.0, 0.0));
  // The order of the roots is not fixed, so each expected root takes the nearest computed one
  // still free. Marking it used keeps one computed root from standing in for two expected ones.
  std::vector<bool> used(11, false);
  for (int k = 0; k < 10; ++k) {
    const std::complex<double> expected(ref::kPolynomialRootsRe[k], ref::kPolynomialRootsIm[k]);
    int nearest = -1;
    for (int i = 1; i < 11; ++i) {
      if (!used[i] && (nearest < 0 || std::abs(roots[i] - expected) < std::abs(roots[nearest] - expected))) {
        nearest = i;
      }
    }
    used[nearest] = true;
    EXPECT_LT(std::abs(roots[nearest] - expected), 1e-9) << expected;
  }
}

// Places above the effective degree are never computed: they must read as
// no root rather than as whatever the memory held.
TEST(SfmSolvePoly, VanishingLeadingCoefficientsLeaveNonFinitePlaces) {
  std::vector<std::complex<double>> roots;
  // Constant term first: x^2 - 1 plus 1e-17 x^4. The tiny x^4 and the zero x^3 coefficients count
  // as absent, so degree 2 is left, yet four places are still appended.
  solve_poly(matrix_of(1, 5, {-1, 0, 1, 0, 1e-17}), roots, 0);
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_NEAR(std::abs(roots[0].real()), 1.0, 1e-15);
  EXPECT_NEAR(roots[0].real() + roots[1].real(), 0.0, 1e-15);
  for (int k = 2; k < 4; ++k) {
    EXPECT_EQ(roots[k].real(), 0.0);
    EXPECT_EQ(roots[k].imag(), std::numeric_limits<double>::infinity());
  }
}

TEST(SfmSolvePoly, StopsAtTheIterationLimit) {
  std::vector<std::complex<double>> roots;
  EXPECT_GT(solve_poly(matrix_of(1, 11, ref::kPolynomial), roots, 1), 1e-3);
}

TEST(SfmSolvePoly, RejectsMatricesWithoutCoefficients) {
  std::vector<std::complex<double>> roots;
  EXPECT_THROW(solve_poly(Matrix<double>(), roots, 0), std::length_error);
  expect_check([&] { solve_poly(Matrix<double>(0, 4, 1), roots, 0); },
               "coefficients.rows() > 0 && coefficients.cols() > 0");
}

TEST(SfmSolveCubic, RootsByCase) {
  struct Case {
    std::vector<double> coefficients;  // leading first
    int count;
    double x0, x1, x2;
  };
  // Count -1 means that every x is a root, 0 that none is. A repeated root is listed once: x^3 -
  // 3x + 2 = (x + 2)(x - 1)^2 gives count 2. Unused places must be 0, and the order is checked as
  // well: x^3 - 6x^2 + 11x - 6 gives 1, 3, 2.
  const Case cases[] = {
      {{0, 0, 0, 0}, -1, 0, 0, 0},
      {{1, -6, 11, -6}, 3, 1, 3, 2},
      {{-6, 11, -6}, 3, 1, 3, 2},        // normalised form
      {{1, 0, 0, -8}, 1, 2, 0, 0},       // one real root
      {{1, -3, 3, -1}, 1, 1, 0, 0},      // triple root
      {{1, 0, -3, 2}, 2, -2, 1, 0},      // double root 1
      {{0, 1, -3, 2}, 2, 2, 1, 0},       // quadratic
      {{0, 1, -2, 1}, 1, 1, 0, 0},       // double root of a quadratic
      {{0, 1, 0, 1}, 0, 0, 0, 0},        // no real root
      {{0, 0, 2, -4}, 1, 2, 0, 0},       // linear
      {{0, 0, 0, 3}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.coefficients.size());
    // Starts as 5 x 5, so the asserts below show that the solver reshapes its output.
    Matrix<double> roots(5, 5, 1);
    EXPECT_EQ(solve_cubic(matrix_of(n, 1, c.coefficients.data()), roots), c.count);
    ASSERT_EQ(roots.rows(), 3);
    ASSERT_EQ(roots.cols(), 1);
    EXPECT_NEAR(roots(0, 0), c.x0, 1e-12) << c.coefficients[1];
    EXPECT_NEAR(roots(1, 0), c.x1, 1e-12) << c.coefficients[1];
    EXPECT_NEAR(roots(2, 0), c.x2, 1e-12) << c.coefficients[1];
  }
  Matrix<double> roots;
  expect_check([&] { solve_cubic(Matrix<double>(1, 4, 1), roots); },
               "(coefficients.rows() == 3 || coefficients.rows() == 4) && coefficients.cols() == 1");
}

TEST(SfmThresholdMask, SetsBitsOfEntriesAboveTheThreshold) {
  const std::vector<bool> mask = threshold_mask(matrix_of(2, 2, {1, 5, 3, -2}), 2.0);
  EXPECT_EQ(mask, (std::vector<bool>{false, true, true, false}));
  // The comparison is strict, and NaN > 2.0 is false, so neither 2.0 nor NaN sets a bit.
  const std::vector<bool> edge =
      threshold_mask(matrix_of(1, 3, {2.0, std::nan(""), 2.5}), 2.0);
  EXPECT_EQ(edge, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace veltrix::sfm
