// Singular value decomposition of small matrices, and the null vector and
// pseudo-inverse built on it.
#pragma once

#include "veltrix/sfm/matrix.h"

namespace veltrix::sfm {

// Factors A (m x n) as U * diag(W) * Vt by one-sided Jacobi rotations: U is
// m x m and Vt n x n, both orthogonal, W is 1 x min(m, n) with the singular
// values in descending order. Basis vectors that the rotations do not give
// (the null space) are completed from a generator with a fixed seed, so equal
// inputs give equal factors. A may not be 1 x n or m x 1 (check "A.rows() > 1
// && A.cols() > 1"). The outputs have alignment 1.
void svd(const Matrix<double>& A, Matrix<double>& U, Matrix<double>& W, Matrix<double>& Vt);

// v becomes the last row of Vt of svd(A) as an n x 1 column: the direction
// of the smallest singular value (a null vector when A is rank deficient).
void null_vector(const Matrix<double>& A, Matrix<double>& v);

// The pseudo-inverse V * W+ * U^T (n x m) of A (m x n), written over A when
// in_place is set, otherwise into out. Singular values not above 2^-52 count
// as 0; the result is true when there were none.
bool invert(Matrix<double>& A, Matrix<double>& out, bool in_place);

}  // namespace veltrix::sfm
