// The two-view structure-from-motion pipeline of one photograph pair.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/matrix.h"

namespace veltrix::sfm {

// Matches the features of images[0] (left) and images[1] (right), estimates
// the essential matrix from the raw pixel positions (RANSAC, confidence
// 0.999, 1 pixel), corrects the positions for lens distortion and recovers
// the relative pose, writing the triangulated points (n x 3, one row per
// match, in the left camera's frame) into result. camera_matrix: 9 doubles,
// row-major K; dist_coeffs: k1, k2, p1, p2, k3. Fewer than six matches
// fail "points_img_left.size() >= 6" with result untouched; a failed
// estimation fails the pose recovery's shape check. Parallel work runs in
// the caller's oneTBB arena.
void sfm_tbb(const std::vector<base::Image<unsigned char>>& images, const double* camera_matrix,
             const double* dist_coeffs, int budget, Matrix<double>* result);

}  // namespace veltrix::sfm
