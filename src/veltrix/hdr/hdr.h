// The HDR engine: alignment, radiance merge, range shift, luminance and
// tone mapping of one exposure series.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "veltrix/hdr/hdr_parameters.h"

namespace veltrix::hdr {

// Aligns the exposures, merges them into `radiance` (RGB floats, smallest
// sample moved to 0), fills `luminance` and tone-maps into `tonemapped`;
// each image is reshaped only when its shape differs. Throws
// std::runtime_error for a series without exposures; a task's failure is
// rethrown here and the images keep whatever state they reached.
void hdr_tbb(HDRParameters& parameters, base::Image<unsigned char>* tonemapped,
             base::Image<float>* radiance, base::Image<float>* luminance);

// The weighted merge: radiance (first exposure's size, RGB, alignment 256)
// = e^(sum of w (g(v) - ln t)) / (sum of w)) per channel, exposure i moved
// by (dx[i], dy[i]); a pixel whose weight sum is at most half of weight 1
// keeps its (then zero) sums. Exposures must all have the first's size.
void hdr_tbb_internal(HDRParameters& parameters, const std::vector<int>& dx,
                      const std::vector<int>& dy, base::Image<float>* radiance);

}  // namespace veltrix::hdr
