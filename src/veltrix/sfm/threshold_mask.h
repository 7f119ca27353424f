// Bit masks of the entries of a matrix above a threshold.
#pragma once

#include <vector>

#include "veltrix/sfm/matrix.h"

namespace veltrix::sfm {

// rows x cols bits in row-major order; bit i * cols + j is set exactly when
// entry (i, j) is greater than the threshold (a NaN entry gives a clear bit).
std::vector<bool> threshold_mask(const Matrix<double>& matrix, double threshold);

}  // namespace veltrix::sfm
