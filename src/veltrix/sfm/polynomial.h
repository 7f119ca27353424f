// Roots of real polynomials: all complex roots by simultaneous iteration,
// and the real roots of a cubic in closed form.
#pragma once

#include <complex>
#include <vector>

#include "veltrix/sfm/matrix.h"

namespace veltrix::sfm {

// Appends the N = rows + cols - 2 complex roots of the polynomial whose
// N + 1 coefficients lie at the start of the buffer, constant term first
// (a 1 x (N + 1) row or an (N + 1) x 1 column). Durand-Kerner sweeps run
// until a sweep corrects nothing or after max_iterations sweeps (1000 when
// max_iterations <= 0); roots that coincide exactly take a special step.
// Returns the largest correction of the last sweep (0 when converged
// exactly). Leading coefficients not above 2^-52 in size lower the degree;
// the places above it hold (0, +infinity), which no caller takes for a root.
// Imaginary parts below 1e-100 in size become 0. N < 0 throws
// std::length_error; a 0 x k matrix with k > 1 fails "coefficients.rows() > 0
// && coefficients.cols() > 0".
double solve_poly(const Matrix<double>& coefficients, std::vector<std::complex<double>>& roots,
                  int max_iterations);

// The real roots of a x^3 + b x^2 + c x + d (a column of 4 rows, a first) or
// x^3 + b x^2 + c x + d (3 rows, b first), lower degrees included when
// leading coefficients are 0. roots becomes a 3 x 1 matrix holding them first,
// zeros after. Returns the number of real roots (0 to 3), or -1 when every
// coefficient is 0. Any other shape fails "(coefficients.rows() == 3 ||
// coefficients.rows() == 4) && coefficients.cols() == 1".
int solve_cubic(const Matrix<double>& coefficients, Matrix<double>& roots);

}  // namespace veltrix::sfm
