/*
 * Checks svd, null_vector and invert against stored numpy results and against the algebra they
 * must satisfy. The shared validity check covers shapes, orthogonality, reconstruction and
 * ordering, which hold for any correct decomposition. Comparison with numpy comes on top and
 * tolerates a flipped sign for each singular vector, since negating a matching pair of vectors
 * leaves the product unchanged.
 */
#include "veltrix/sfm/svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "numpy_references.h"
#include "sfm_test_support.h"

namespace veltrix::sfm {
namespace {

namespace ref = numpy_references;
using testing::expect_check;
using testing::matrix_of;
using testing::max_difference;

// Only the diagonal is written; the zeros elsewhere come from the matrix constructor, which other
// tests here also use to make zero matrices.
Matrix<double> identity(int n) {
  Matrix<double> m(n, n, 1);
  for (int i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

// U * diag(W) * Vt with W padded to m x n.
Matrix<double> reconstruct(const Matrix<double>& u, const Matrix<double>& w,
                           const Matrix<double>& vt) {
  // For a 5 x 9 input this is 5 x 9 with columns 5..8 zero, so the last four rows of Vt do not
  // affect the product. Their correctness has to be checked through orthogonality instead.
  Matrix<double> diagonal(u.cols(), vt.rows(), 1);
  for (int i = 0; i < w.cols(); ++i) diagonal(i, i) = w(0, i);
  return u * diagonal * vt;
}

// Shapes are compared first so that memcmp runs on buffers of matching dimensions. Comparing bytes
// is stricter than comparing values: 0.0 and -0.0 differ here.
bool bitwise_equal(const Matrix<double>& a, const Matrix<double>& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(double) * a.rows() * a.stride()) == 0;
}

// The factors of `a` are orthogonal, reconstruct `a` and have descending
// singular values.
void expect_valid_decomposition(const Matrix<double>& a, const Matrix<double>& u,
                                const Matrix<double>& w, const Matrix<double>& vt) {
  // The full factors are expected, not the reduced ones: a 5 x 9 input needs U 5 x 5, Vt 9 x 9 and
  // W 1 x 5. A wrong shape leaves this helper before the products below are formed.
  ASSERT_EQ(u.rows(), a.rows());
  ASSERT_EQ(u.cols(), a.rows());
  ASSERT_EQ(vt.rows(), a.cols());
  ASSERT_EQ(vt.cols(), a.cols());
  ASSERT_EQ(w.rows(), 1);
  ASSERT_EQ(w.cols(), std::min(a.rows(), a.cols()));
  EXPECT_LT(max_difference(u * u.transposed(), identity(a.rows())), 1e-12);
  EXPECT_LT(max_difference(vt * vt.transposed(), identity(a.cols())), 1e-12);
  EXPECT_LT(max_difference(reconstruct(u, w, vt), a), 1e-12);
  for (int i = 1; i < w.cols(); ++i) EXPECT_GE(w(0, i - 1), w(0, i));
}

// Row/column k of `ours` equals that of numpy's up to sign, for k < count.
void expect_rows_match(const Matrix<double>& ours, const double* theirs, int count) {
  // The sign is chosen anew for each row. This comparison suits only distinct singular values,
  // because equal ones allow any rotated basis of their common subspace.
  for (int k = 0; k < count; ++k) {
    const Matrix<double> row = ours.row(k);
    EXPECT_LT(testing::distance_up_to_sign(row, matrix_of(1, ours.cols(), theirs + k * ours.cols())),
              1e-12)
        << "row " << k;
  }
}

TEST(SfmSvd, WideMatrixMatchesNumpyAndCompletesTheNullSpace) {
  const Matrix<double> a = matrix_of(ref::kSvdWideRows, ref::kSvdWideCols, ref::kSvdWide);
  Matrix<double> u, w, vt;
  svd(a, u, w, vt);
  expect_valid_decomposition(a, u, w, vt);
  EXPECT_LT(max_difference(w, matrix_of(1, 5, ref::kSvdWideW)), 1e-12);
  // Singular vectors are the columns of U, so both sides are transposed to let the row comparison
  // walk them. The temporary behind data() lives until the call returns.
  const Matrix<double> numpy_u = matrix_of(5, 5, ref::kSvdWideU);
  expect_rows_match(u.transposed(), numpy_u.transposed().data(), 5);
  // Only the first five rows are compared with numpy. The other four may be any orthonormal basis
  // of the null space, so they are tested by property instead.
  expect_rows_match(vt, ref::kSvdWideVt, 5);
  // Rows 5..8 span the null space: orthogonal to every row of a.
  EXPECT_LT(max_difference(a * vt.row_range(5, 9).transposed(), Matrix<double>(5, 4, 1)), 1e-12);

  // A second run on the same input must agree to the last bit, including the freely chosen
  // null-space rows, so that choice has to be repeatable.
  Matrix<double> u2, w2, vt2;
  svd(a, u2, w2, vt2);
  EXPECT_TRUE(bitwise_equal(u, u2));
  EXPECT_TRUE(bitwise_equal(w, w2));
  EXPECT_TRUE(bitwise_equal(vt, vt2));
}

TEST(SfmSvd, TallMatrixMatchesNumpy) {
  const Matrix<double> a = matrix_of(ref::kSvdTallRows, ref::kSvdTallCols, ref::kSvdTall);
  Matrix<double> u, w, vt;
  svd(a, u, w, vt);
  expect_valid_decomposition(a, u, w, vt);
  EXPECT_LT(max_difference(w, matrix_of(1, 3, ref::kSvdTallW)), 1e-12);
  const Matrix<double> numpy_u = matrix_of(4, 4, ref::kSvdTallU);
  // Three columns of U belong to singular values; the fourth is judged by orthogonality below.
  expect_rows_match(u.transposed(), numpy_u.transposed().data(), 3);
  expect_rows_match(vt, ref::kSvdTallVt, 3);
  // The completed fourth column of U is orthogonal to the columns of a.
  EXPECT_LT(max_difference(a.transposed() * u.col(3), Matrix<double>(3, 1, 1)), 1e-12);
}

// The size of the five-point solver's inverse: every pair of working rows
// must end orthogonal, not just the last one.
TEST(SfmSvd, TenByTenFactorsAreOrthogonalToRounding) {
  const Matrix<double> a = matrix_of(ref::kTenRows, ref::kTenCols, ref::kTen);
  Matrix<double> u, w, vt;
  svd(a, u, w, vt);
  expect_valid_decomposition(a, u, w, vt);
  EXPECT_LT(max_difference(w, matrix_of(1, 10, ref::kTenW)), 1e-12);
}

TEST(SfmSvd, DiagonalInputComesBackSortedWithPermutationFactors) {
  // Singular values are magnitudes, so the diagonal 2, -7, 4 comes back as 7, 4, 2 and the minus
  // sign moves into a factor. That is why entries of -1 are allowed below. The values are compared
  // exactly, without a rounding tolerance.
  const Matrix<double> a = matrix_of(3, 3, {2, 0, 0, 0, -7, 0, 0, 0, 4});
  Matrix<double> u, w, vt;
  svd(a, u, w, vt);
  expect_valid_decomposition(a, u, w, vt);
  EXPECT_EQ(w(0, 0), 7.0);
  EXPECT_EQ(w(0, 1), 4.0);
  EXPECT_EQ(w(0, 2), 2.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_TRUE(std::abs(u(i, j)) == 0.0 || std::abs(u(i, j)) == 1.0);
      EXPECT_TRUE(std::abs(vt(i, j)) == 0.0 || std::abs(vt(i, j)) == 1.0);
    }
  }
}

TEST(SfmSvd, RankTwoMatrixGivesItsNullVector) {
  const Matrix<double> a = matrix_of(3, 3, ref::kRankTwo);
  Matrix<double> u, w, vt;
  svd(a, u, w, vt);
  expect_valid_decomposition(a, u, w, vt);
  EXPECT_LT(max_difference(w, matrix_of(1, 3, ref::kRankTwoW)), 1e-12);
  Matrix<double> v;
  null_vector(a, v);
  ASSERT_EQ(v.rows(), 3);
  ASSERT_EQ(v.cols(), 1);
  // Only the sign may differ, so the vector must also have the reference's length.
  EXPECT_LT(testing::distance_up_to_sign(v, matrix_of(3, 1, ref::kRankTwoNullVector)), 1e-12);
  EXPECT_LT(max_difference(a * v, Matrix<double>(3, 1, 1)), 1e-12);
}

// Working rows of equal norm and non-zero dot product: the plain rotation is
// the identity there, so the sweeps must still end with the pair
// orthogonalised.
TEST(SfmSvd, EqualNormPairsTerminateOrthogonalised) {
  // Each case hides a pair of length 5 with dot product 15: (3, 4) and (5, 0), padded with zeros
  // where needed. Its place changes from columns to the last two columns to rows.
  const Matrix<double> cases[] = {
      matrix_of(2, 2, {3, 5, 4, 0}),                   // columns (3, 4) and (5, 0)
      matrix_of(3, 3, {0, 3, 5, 0, 4, 0, 1, 0, 0}),    // the last pair alike
      matrix_of(2, 3, {3, 4, 0, 5, 0, 0}),             // rows alike
  };
  for (const Matrix<double>& a : cases) {
    Matrix<double> u, w, vt;
    svd(a, u, w, vt);
    expect_valid_decomposition(a, u, w, vt);
  }
  Matrix<double> u, w, vt;
  // The columns give At * A = [[25, 15], [15, 25]], whose eigenvalues are 40 and 10.
  svd(cases[0], u, w, vt);
  // Singular values of [[3, 5], [4, 0]]: sqrt(25 +- 15).
  EXPECT_NEAR(w(0, 0), std::sqrt(40.0), 1e-12);
  EXPECT_NEAR(w(0, 1), std::sqrt(10.0), 1e-12);
}

TEST(SfmSvd, RejectsSingleRowsAndColumns) {
  Matrix<double> u, w, vt;
  expect_check([&] { svd(Matrix<double>(1, 4, 1), u, w, vt); }, "A.rows() > 1 && A.cols() > 1");
  expect_check([&] { svd(Matrix<double>(4, 1, 1), u, w, vt); }, "A.rows() > 1 && A.cols() > 1");
}

TEST(SfmInvert, MatchesNumpyInverseAndPseudoInverse) {
  struct Case {
    int rows;
    int cols;
    const double* input;
    const double* expected;
    bool full_rank;
  };
  // The flag reports full rank, not squareness: the wide matrix expects true although it has only
  // a pseudo-inverse. The zero-column case expects false, yet its pseudo-inverse must still be
  // delivered.
  const Case cases[] = {
      {ref::kInvertibleRows, ref::kInvertibleCols, ref::kInvertible, ref::kInvertibleInverse, true},
      {ref::kTenRows, ref::kTenCols, ref::kTen, ref::kTenInverse, true},
      {ref::kZeroColumnRows, ref::kZeroColumnCols, ref::kZeroColumn, ref::kZeroColumnPseudoInverse,
       false},
      {ref::kWidePseudoRows, ref::kWidePseudoCols, ref::kWidePseudo, ref::kWidePseudoInverse, true},
  };
  for (const Case& c : cases) {
    Matrix<double> a = matrix_of(c.rows, c.cols, c.input);
    // Dimensions are swapped because the inverse of a rows x cols matrix is cols x rows.
    const Matrix<double> expected = matrix_of(c.cols, c.rows, c.expected);
    Matrix<double> out;
    EXPECT_EQ(invert(a, out, false), c.full_rank);
    EXPECT_LT(max_difference(out, expected), 1e-12);
    EXPECT_EQ(a.rows(), c.rows);  // untouched without in_place
    // The in-place call comes last because it replaces a, the input of the first call. For a wide
    // matrix this also changes the shape of a.
    EXPECT_EQ(invert(a, out, true), c.full_rank);
    EXPECT_LT(max_difference(a, expected), 1e-12);
  }
}

}  // namespace
}  // namespace veltrix::sfm
