// The Harris corner measure at keypoints, from Prewitt gradients.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/keypoint.h"

namespace veltrix::sfm {

// Sets every keypoint's response to (Sxx Syy - Sxy^2 - 0.04 (Sxx + Syy)^2)
// 1e-8 over the block_size x block_size window around it (single
// precision). `image` is the keypoints' level image with a mirrored border
// of `border` pixels; keypoint coordinates are in the unbordered image.
// Positive at corners, negative along edges. Block size 0 sets 0. Checks:
// "image.format() == kImageFormatGrayscale", "border >= (block_size /
// 2.0f)", and "x >= 0 && y >= 0" for a window reaching left of or above
// the unbordered image.
void harris_response(const base::Image<unsigned char>& image, std::vector<KeyPoint>& keypoints,
                     int border, int block_size);

}  // namespace veltrix::sfm
