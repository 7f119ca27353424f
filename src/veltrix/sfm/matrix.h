// The small dense row-major matrix of the two-view geometry: point lists,
// masks, essential and projection matrices, and decomposition factors.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/memory.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/point2d.h"

namespace veltrix::sfm {

// A value type with deep copies. Element (i, j) lies at data()[i * stride() +
// j]; the stride is cols rounded up to a multiple of the alignment. Element
// access does not check its indices; the copying accessors do. Storage comes
// from base::detail::aligned_alloc; a matrix with no elements has none.
template <typename T>
class Matrix {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Tolerance of divide_rows: the type's epsilon (2^-52 for double, 0 for
  // unsigned char, (0, 0) for points).
  static constexpr T epsilon() {
    if constexpr (std::is_same_v<T, Point2d>) {
      return Point2d{};
    } else {
      return std::numeric_limits<T>::epsilon();
    }
  }

  // 0 x 0, stride 0, no storage.
  Matrix() = default;

  // rows x cols of zeros. Negative sizes or an alignment below 1 fail the
  // check "rows >= 0 && cols >= 0 && alignment > 0"; a size that cannot be
  // allocated throws std::bad_alloc.
  Matrix(int rows, int cols, int alignment = 1) { allocate(rows, cols, alignment); }

  Matrix(const Matrix& other) { copy_from(other); }
  Matrix(Matrix&& other) noexcept { take(other); }
  Matrix& operator=(const Matrix& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  Matrix& operator=(Matrix&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~Matrix() { release(); }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int alignment() const { return alignment_; }
  int stride() const { return stride_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  T& operator()(int i, int j) { return data_[static_cast<ptrdiff_t>(i) * stride_ + j]; }
  const T& operator()(int i, int j) const {
    return data_[static_cast<ptrdiff_t>(i) * stride_ + j];
  }

  // Becomes 0 x 0 with stride 0 and frees the storage.
  void clear() {
    release();
    rows_ = cols_ = stride_ = 0;
  }

  // Copy of row i (1 x cols); i outside the matrix fails the range check.
  Matrix row(int i) const { return row_range(i, i + 1); }
  // Copy of column j (rows x 1).
  Matrix col(int j) const { return col_range(j, j + 1); }

  // Copy of rows [begin, end); fails "0 <= begin && begin <= end && end <=
  // rows_" otherwise.
  Matrix row_range(int begin, int end) const {
    VELTRIX_CHECK(0 <= begin && begin <= end && end <= rows_);
    Matrix out(end - begin, cols_, alignment_);
    for (int i = begin; i < end; ++i) copy_elements(row_data(i), out.row_data(i - begin), cols_);
    return out;
  }

  // Copy of columns [begin, end); fails "0 <= begin && begin <= end && end <=
  // cols_" otherwise.
  Matrix col_range(int begin, int end) const {
    VELTRIX_CHECK(0 <= begin && begin <= end && end <= cols_);
    Matrix out(rows_, end - begin, alignment_);
    if (end > begin) {
      for (int i = 0; i < rows_; ++i) copy_elements(row_data(i) + begin, out.row_data(i), end - begin);
    }
    return out;
  }

  // cols x rows, stride = rows rounded up to the alignment.
  Matrix transposed() const {
    Matrix out(cols_, rows_, alignment_);
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) out(j, i) = (*this)(i, j);
    }
    return out;
  }

  // Replaces the matrix by its transpose; the old storage is released.
  void transpose() { *this = transposed(); }

  // Element-wise product; shapes must match ("rows_ == rhs.rows_ && cols_ ==
  // rhs.cols_").
  Matrix multiply_elements(const Matrix& rhs) const
    requires std::is_arithmetic_v<T>
  {
    VELTRIX_CHECK(rows_ == rhs.rows_ && cols_ == rhs.cols_);
    Matrix out(rows_, cols_, alignment_);
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) out(i, j) = (*this)(i, j) * rhs(i, j);
    }
    return out;
  }

  // Element-wise sum in place; shapes must match as for multiply_elements.
  Matrix& operator+=(const Matrix& rhs)
    requires std::is_arithmetic_v<T>
  {
    VELTRIX_CHECK(rows_ == rhs.rows_ && cols_ == rhs.cols_);
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) (*this)(i, j) += rhs(i, j);
    }
    return *this;
  }

  // Element-wise difference in place; shapes must match.
  Matrix& operator-=(const Matrix& rhs)
    requires std::is_arithmetic_v<T>
  {
    VELTRIX_CHECK(rows_ == rhs.rows_ && cols_ == rhs.cols_);
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) (*this)(i, j) -= rhs(i, j);
    }
    return *this;
  }

  // Every element times `scalar`.
  Matrix operator*(T scalar) const
    requires std::is_arithmetic_v<T>
  {
    Matrix out(*this);
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) out(i, j) *= scalar;
    }
    return out;
  }

  // Every element negated.
  Matrix operator-() const
    requires std::is_floating_point_v<T>
  {
    Matrix out(*this);
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) out(i, j) = -out(i, j);
    }
    return out;
  }

  // Determinant of a 3 x 3 matrix by cofactors of the first row; any other
  // shape fails "cols_ == 3 && rows_ == 3".
  T determinant() const
    requires std::is_floating_point_v<T>
  {
    VELTRIX_CHECK(cols_ == 3 && rows_ == 3);
    const Matrix& m = *this;
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  }

  // Divides every element (i, j) by rhs(0, j); where |rhs(0, j)| is not above
  // epsilon() (a NaN included) the column becomes 0 instead of infinite.
  // rhs must be one row ("rhs.rows_ == 1") as wide as the matrix
  // ("rhs.cols_ == cols_").
  void divide_rows(const Matrix& rhs)
    requires std::is_arithmetic_v<T>
  {
    VELTRIX_CHECK(rhs.rows_ == 1);
    VELTRIX_CHECK(rhs.cols_ == cols_);
    for (int j = 0; j < cols_; ++j) {
      const T divisor = rhs(0, j);
      const bool usable = std::abs(divisor) > epsilon();
      for (int i = 0; i < rows_; ++i) {
        (*this)(i, j) = usable ? static_cast<T>((*this)(i, j) / divisor) : T{};
      }
    }
  }

  // Grows the row count, keeping the rows held so far at the start and
  // zero-filling the rest. The new stride (cols rounded up to the alignment)
  // must equal the old one ("stride_ == old_stride"); fewer rows than now
  // keeps only the first ones.
  void resize_rows(int rows, int cols, int alignment) {
    VELTRIX_CHECK(rows >= 0 && cols >= 0 && alignment > 0);
    const int old_stride = stride_;
    if (round_up(cols, alignment) != old_stride) {
      throw veltrix::CheckException("stride_ == old_stride", __FILE__, __LINE__);
    }
    Matrix grown(rows, cols, alignment);
    const int kept = rows < rows_ ? rows : rows_;
    if (kept > 0 && stride_ > 0) {
      copy_elements(data_, grown.data_, static_cast<size_t>(kept) * stride_);
    }
    *this = std::move(grown);
  }

 private:
  static int round_up(int cols, int alignment) {
    const int64_t stride = (static_cast<int64_t>(cols) + alignment - 1) / alignment * alignment;
    if (stride > std::numeric_limits<int>::max()) throw std::bad_alloc();
    return static_cast<int>(stride);
  }

  // Start of row i; null in a matrix without storage.
  T* row_data(int i) { return data_ == nullptr ? nullptr : data_ + static_cast<ptrdiff_t>(i) * stride_; }
  const T* row_data(int i) const {
    return data_ == nullptr ? nullptr : data_ + static_cast<ptrdiff_t>(i) * stride_;
  }

  static void copy_elements(const T* from, T* to, size_t count) {
    if (count > 0) std::memcpy(to, from, count * sizeof(T));
  }

  size_t element_count() const { return static_cast<size_t>(rows_) * static_cast<size_t>(stride_); }

  void allocate(int rows, int cols, int alignment) {
    VELTRIX_CHECK(rows >= 0 && cols >= 0 && alignment > 0);
    const int stride = round_up(cols, alignment);
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(stride);
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    T* data = nullptr;
    if (count > 0) {
      const size_t byte_alignment =
          static_cast<size_t>(alignment) < alignof(T) ? alignof(T) : static_cast<size_t>(alignment);
      data = static_cast<T*>(base::detail::aligned_alloc(count * sizeof(T), byte_alignment));
      std::memset(static_cast<void*>(data), 0, count * sizeof(T));
    }
    rows_ = rows;
    cols_ = cols;
    alignment_ = alignment;
    stride_ = stride;
    data_ = data;
  }

  void copy_from(const Matrix& other) {
    allocate(other.rows_, other.cols_, other.alignment_);
    copy_elements(other.data_, data_, element_count());
  }

  void take(Matrix& other) {
    rows_ = std::exchange(other.rows_, 0);
    cols_ = std::exchange(other.cols_, 0);
    alignment_ = other.alignment_;
    stride_ = std::exchange(other.stride_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }

  void release() {
    base::aligned_free(data_);
    data_ = nullptr;
  }

  int rows_ = 0;
  int cols_ = 0;
  int alignment_ = 1;
  int stride_ = 0;
  T* data_ = nullptr;
};

// The matrix product a * b (a.rows() x b.cols(), alignment 1); the inner
// sizes must agree ("a.cols() == b.rows()"). Each element accumulates its
// products with fused multiply-adds in increasing k.
inline Matrix<double> operator*(const Matrix<double>& a, const Matrix<double>& b) {
  VELTRIX_CHECK(a.cols() == b.rows());
  Matrix<double> out(a.rows(), b.cols(), 1);
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < b.cols(); ++j) {
      double sum = 0.0;
      for (int k = 0; k < a.cols(); ++k) sum = std::fma(a(i, k), b(k, j), sum);
      out(i, j) = sum;
    }
  }
  return out;
}

}  // namespace veltrix::sfm
