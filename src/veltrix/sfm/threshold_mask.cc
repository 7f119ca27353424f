/*
 * Compares every entry with the threshold in one row-major pass over a mask that starts all clear;
 * a matrix without entries gives an empty mask.
 */
#include "veltrix/sfm/threshold_mask.h"

#include <cstddef>

namespace veltrix::sfm {

std::vector<bool> threshold_mask(const Matrix<double>& matrix, double threshold) {
  const int cols = matrix.cols();
  std::vector<bool> mask(static_cast<size_t>(matrix.rows()) * static_cast<size_t>(cols), false);
  for (int i = 0; i < matrix.rows(); ++i) {
    for (int j = 0; j < cols; ++j) {
      mask[static_cast<size_t>(i) * cols + j] = matrix(i, j) > threshold;
    }
  }
  return mask;
}

}  // namespace veltrix::sfm
