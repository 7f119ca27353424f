// DAISY descriptors of keypoints, computed on the full-resolution image.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/keypoint.h"

namespace veltrix::sfm {

// DAISY parameters; structure from motion and feature matching use 15.0,
// 3, 8, 8 (200 floats per descriptor).
struct DaisyParams {
  double radius = 15.0;      // of the sampling pattern, pixels
  int rings = 3;             // concentric rings of sample points
  int angles = 8;            // sample points per ring
  int orientation_bins = 8;  // gradient orientations per histogram
};

// Replaces `descriptors` with one descriptor per keypoint, in keypoint
// order: (rings angles + 1) orientation_bins floats at (y, x) with
// orientation 0, every histogram scaled to unit length (zero ones stay
// zero). The image's first sample of every pixel is taken, scaled to [0,
// 1]. No keypoints gives no descriptors.
void compute_daisy_descriptors(const base::Image<unsigned char>& image,
                               const std::vector<KeyPoint>& keypoints,
                               std::vector<std::vector<float>>& descriptors,
                               const DaisyParams& params);

// The descriptor kit keeps its cube storage from one call to the next (over
// a gigabyte for a 12-megapixel photograph); this frees it.
void release_descriptor_storage();

}  // namespace veltrix::sfm
