// Integer alignment of an exposure series by median threshold bitmaps:
// 1 where a grey pixel is above the image's median, 0 elsewhere; two
// bitmaps are compared by the count of pixels in which they differ.
#pragma once

#include <vector>

#include "base/image/image.h"

namespace veltrix::hdr {

// Four bitmaps, level 0 at full size, each further level half as wide and
// high (rounded down).
using BitmapPyramid = std::vector<base::Image<unsigned char>>;

// `bitmap` (reshaped to the image's size, grey, alignment 1) = 1 where the
// grey sample is above base::histogram_median of `image`, else 0. A
// non-grey image fails the check "image->format() == kImageFormatGrayscale".
void median_threshold_bitmap(const base::Image<unsigned char>* image,
                             base::Image<unsigned char>* bitmap);

// `target` (reshaped to width / 2 x height / 2, grey, alignment 1) = the
// truncated mean of each 2 x 2 block of the grey `source`.
void downsample_by_two(const base::Image<unsigned char>* source,
                       base::Image<unsigned char>* target);

// The pyramid of an RGB exposure: the bitmaps of its grey image and of
// three successive halvings, each against its own median.
void build_bitmap_pyramid(const base::Image<unsigned char>& exposure, BitmapPyramid* pyramid);

// Moves (*sx, *sy) by at most one pixel in each direction to the candidate
// whose bitmaps differ in the fewest overlapping pixels; A(x + cx, y + cy)
// is compared with B(x, y) over A's bounds. Of equal counts the candidate
// with the lowest index (row-major from (-1, -1)) wins, whatever the
// thread count.
void improve_current_shift_tbb(const base::Image<unsigned char>& reference,
                               const base::Image<unsigned char>& moving, int* sx, int* sy);

// The shift of `moving` relative to `reference`, coarse to fine over the
// levels (at most 15 pixels each way); (0, 0) for an empty pyramid.
void align_exposure_pair_tbb(const BitmapPyramid& reference, const BitmapPyramid& moving,
                             int* sx, int* sy);

// The shift of every exposure relative to exposure 0 (entry 0 is (0, 0)):
// pyramids and neighbour pairs in parallel, then the pair shifts summed.
// Pixel (x, y) of exposure i lands on (x + dx[i], y + dy[i]) of exposure 0.
void align_exposures_tbb(const std::vector<base::Image<unsigned char>>& exposures,
                         std::vector<int>* dx, std::vector<int>* dy);

}  // namespace veltrix::hdr
