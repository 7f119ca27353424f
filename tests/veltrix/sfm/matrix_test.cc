/*
 * Pins down the storage layout, copying, arithmetic and argument checks of the row-major Matrix
 * template. Expected values are small integers for the most part, which doubles hold exactly, so
 * results are compared with a difference of exactly 0.0 rather than a tolerance. Bad arguments go
 * through expect_check, which is given the call and the text of the condition it has to break, so
 * rewording a check in the matrix code means changing the text here too.
 */
#include "veltrix/sfm/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sfm_test_support.h"

namespace veltrix::sfm {
namespace {

using testing::expect_check;
using testing::matrix_of;

TEST(SfmMatrix, ConstructsZeroFilledWithStrideRoundedToAlignment) {
  Matrix<double> m(2, 3, 4);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m.stride(), 4);
  // Runs over 8 entries, not 6, so the padding entry at the end of each row has to be zero as
  // well.
  for (int i = 0; i < 2 * 4; ++i) EXPECT_EQ(m.data()[i], 0.0);
  m(1, 2) = 5.0;
  EXPECT_EQ(m.data()[1 * 4 + 2], 5.0);
}

TEST(SfmMatrix, EmptyMatricesHaveNoStorageAndCopyAsEmpty) {
  const Matrix<double> empty;
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_EQ(empty.cols(), 0);
  EXPECT_EQ(empty.stride(), 0);
  EXPECT_EQ(empty.data(), nullptr);
  const Matrix<double> copy(empty);
  EXPECT_EQ(copy.rows(), 0);
  EXPECT_EQ(copy.data(), nullptr);
  // A matrix with rows but no columns holds nothing either.
  EXPECT_EQ(Matrix<double>(4, 0, 1).data(), nullptr);
}

TEST(SfmMatrix, CopiesAreDeepAndClearFreesStorage) {
  Matrix<double> a = matrix_of(2, 2, {1, 2, 3, 4});
  Matrix<double> b(a);
  b(0, 0) = 9.0;
  EXPECT_EQ(a(0, 0), 1.0);
  a = b;
  EXPECT_EQ(a(0, 0), 9.0);
  a.clear();
  EXPECT_EQ(a.rows(), 0);
  EXPECT_EQ(a.data(), nullptr);
}

TEST(SfmMatrix, RejectsNegativeSizesAndAlignments) {
  expect_check([] { Matrix<double>(-1, 2, 1); }, "rows >= 0 && cols >= 0 && alignment > 0");
  expect_check([] { Matrix<double>(1, 2, 0); }, "rows >= 0 && cols >= 0 && alignment > 0");
}

TEST(SfmMatrix, CopiesRowsColumnsAndRanges) {
  const Matrix<double> m = matrix_of(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(testing::max_difference(m.row(1), matrix_of(1, 3, {4, 5, 6})), 0.0);
  EXPECT_EQ(testing::max_difference(m.col(2), matrix_of(3, 1, {3, 6, 9})), 0.0);
  // Ranges are half open: (1, 3) takes rows 1 and 2.
  EXPECT_EQ(testing::max_difference(m.row_range(1, 3), matrix_of(2, 3, {4, 5, 6, 7, 8, 9})), 0.0);
  EXPECT_EQ(testing::max_difference(m.col_range(0, 2), matrix_of(3, 2, {1, 2, 4, 5, 7, 8})), 0.0);
  // The expected text is that of the range check, so a single row index has to be refused under
  // the same bounds as a range.
  expect_check([&] { m.row(3); }, "0 <= begin && begin <= end && end <= rows_");
  expect_check([&] { m.col_range(2, 1); }, "0 <= begin && begin <= end && end <= cols_");
}

TEST(SfmMatrix, TransposeOfARowIsAColumnWithStrideOne) {
  Matrix<double> m = matrix_of(1, 4, {1, 2, 3, 4});
  m.transpose();
  EXPECT_EQ(m.rows(), 4);
  EXPECT_EQ(m.cols(), 1);
  EXPECT_EQ(m.stride(), 1);
  EXPECT_EQ(m(3, 0), 4.0);
  const Matrix<double> wide = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(testing::max_difference(wide.transposed(), matrix_of(3, 2, {1, 4, 2, 5, 3, 6})), 0.0);
}

TEST(SfmMatrix, ProductsSumsAndScalars) {
  const Matrix<double> a = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
  const Matrix<double> b = matrix_of(3, 2, {7, 8, 9, 10, 11, 12});
  // The first entry is 1*7 + 2*9 + 3*11 = 58, the last 4*8 + 5*10 + 6*12 = 154.
  EXPECT_EQ(testing::max_difference(a * b, matrix_of(2, 2, {58, 64, 139, 154})), 0.0);
  expect_check([&] { a * a; }, "a.cols() == b.rows()");

  EXPECT_EQ(testing::max_difference(a.multiply_elements(a), matrix_of(2, 3, {1, 4, 9, 16, 25, 36})),
            0.0);
  expect_check([&] { a.multiply_elements(b); }, "rows_ == rhs.rows_ && cols_ == rhs.cols_");

  Matrix<double> c = a;
  c += a;
  EXPECT_EQ(testing::max_difference(c, a * 2.0), 0.0);
  c -= a;
  EXPECT_EQ(testing::max_difference(c, a), 0.0);
  expect_check([&] { c -= b; }, "rows_ == rhs.rows_ && cols_ == rhs.cols_");
  EXPECT_EQ(testing::max_difference(-a, a * -1.0), 0.0);
}

TEST(SfmMatrix, DeterminantOfThreeByThreeOnly) {
  // 2 * (3*2 - 2*1) - 0 + 1 * (1*1 - 3*1) = 8 - 2 = 6.
  EXPECT_EQ(matrix_of(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}).determinant(), 6.0);
  EXPECT_EQ(matrix_of(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}).determinant(), 0.0);
  expect_check([] { Matrix<double>(2, 2, 1).determinant(); }, "cols_ == 3 && rows_ == 3");
}

TEST(SfmMatrix, DivideRowsZeroesColumnsWithATinyDivisor) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  struct Case {
    double divisor;
    double expected;  // 6 divided, or 0
  };
  // The limit lies above eps itself: a divisor of eps or -eps gives 0, while 4 * eps still
  // divides. A NaN divisor gives 0 too instead of spreading NaN down its column.
  const Case cases[] = {
      {2.0, 3.0},   {-3.0, -2.0}, {0.0, 0.0}, {eps, 0.0}, {-eps, 0.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0}, {4 * eps, 6.0 / (4 * eps)},
  };
  for (const Case& c : cases) {
    // Column 1 is divided by 1.0 and has to come through unchanged beside a zeroed column 0.
    Matrix<double> m = matrix_of(2, 2, {6, 1, 6, 1});
    m.divide_rows(matrix_of(1, 2, {c.divisor, 1.0}));
    EXPECT_EQ(m(0, 0), c.expected) << c.divisor;
    EXPECT_EQ(m(1, 0), c.expected) << c.divisor;
    EXPECT_EQ(m(0, 1), 1.0);
  }
  Matrix<double> m(2, 2, 1);
  expect_check([&] { m.divide_rows(Matrix<double>(2, 2, 1)); }, "rhs.rows_ == 1");
  expect_check([&] { m.divide_rows(Matrix<double>(1, 3, 1)); }, "rhs.cols_ == cols_");
}

// An integer divisor of 1 must still divide rather than count as tiny: 9 becomes 0, 9 and 3 for
// the divisors 0, 1 and 3.
TEST(SfmMatrix, ByteMatrixDividesByAnythingButZero) {
  Matrix<unsigned char> m(1, 3, 1);
  m(0, 0) = 9;
  m(0, 1) = 9;
  m(0, 2) = 9;
  Matrix<unsigned char> divisor(1, 3, 1);
  divisor(0, 0) = 0;
  divisor(0, 1) = 1;
  divisor(0, 2) = 3;
  m.divide_rows(divisor);
  EXPECT_EQ(m(0, 0), 0);
  EXPECT_EQ(m(0, 1), 9);
  EXPECT_EQ(m(0, 2), 3);
}

TEST(SfmMatrix, ResizeRowsKeepsRowsAndZeroFillsTheRest) {
  Matrix<double> m = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
  m.resize_rows(4, 3, 1);
  EXPECT_EQ(m.rows(), 4);
  EXPECT_EQ(testing::max_difference(m, matrix_of(4, 3, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0})), 0.0);
  // Four columns at alignment 1 need a stride of 4 where the stored rows have 3, so the resize is
  // refused, and the row count has to stay at 4.
  expect_check([&] { m.resize_rows(5, 4, 1); }, "stride_ == old_stride");
  EXPECT_EQ(m.rows(), 4);
}

TEST(SfmMatrix, PointMatricesHoldPoints) {
  Matrix<Point2d> points(1, 2, 1);
  EXPECT_EQ(Matrix<Point2d>::epsilon().x, 0.0);
  points(0, 1) = {1.5, -2.0};
  const Matrix<Point2d> column = points.transposed();
  EXPECT_EQ(column(1, 0).x, 1.5);
  EXPECT_EQ(column(1, 0).y, -2.0);
  EXPECT_EQ(column(0, 0).x, 0.0);
}

}  // namespace
}  // namespace veltrix::sfm
