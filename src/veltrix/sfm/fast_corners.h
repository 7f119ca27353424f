// FAST corners of the 16-pixel circle of radius 3 with the segment test of
// 9 contiguous pixels.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/keypoint.h"

namespace veltrix::sfm {

// The corners of a one-channel image: a pixel of rows 3 .. height - 5 and
// columns 3 .. width - 4 whose circle holds a run of at least 9 pixels all
// brighter than centre + threshold or all darker than centre - threshold.
// response = the corner score (the largest over 9-pixel windows inside the
// run of the smallest |pixel - centre|, minus 1; at least threshold). With
// nonmax, only corners whose score is strictly above all eight neighbours'
// are kept. Row by row, columns increasing; level 0. A height below 7 gives
// none; a row stride below 7 fails "stride >= 7".
std::vector<KeyPoint> fast_corners(const base::Image<unsigned char>& image, int threshold,
                                   bool nonmax);

// fast_corners with bands of rows in parallel in the caller's oneTBB arena;
// the same corners in the same order.
std::vector<KeyPoint> fast_corners_tbb(const base::Image<unsigned char>& image, int threshold,
                                       bool nonmax);

}  // namespace veltrix::sfm
