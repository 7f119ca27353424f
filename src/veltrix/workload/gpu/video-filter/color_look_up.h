// The CPU side of the video filter workload: one frame graded through a
// three-dimensional colour table, with trilinear or tetrahedral
// interpolation between its nodes. The kernels of "video_filter.cl"
// compute the same per pixel; validation compares the two.
#pragma once

#include <vector>

#include "base/image/image.h"

namespace veltrix {

// Interpolation types of the table lookup.
enum ColorInterpolation : int {
  kTrilinearInterpolation = 0,
  kTetrahedralInterpolation = 1,
};

// The frame (four 8-bit channels) graded through the table: `lut` holds n^3
// nodes of red, green, blue (red index fastest, values 0..1), `lut_range`
// the domain's minimum red, green, blue, then its maximum, on the scale of
// samples / 255. A sample outside the domain takes the edge node's index on
// that axis. The result has the frame's size, format and alignment; its
// alpha is 255 and the input alpha is not read. Fails a check, in this
// order, for a frame of other than 4 channels, a lut of other than n^3 * 3
// floats, n < 2, a range of other than 6 floats, a minimum not below its
// maximum, and (for a frame with pixels) an interpolation other than 0 or 1.
base::Image<unsigned char> color_look_up(const base::Image<unsigned char>& frame,
                                         const std::vector<float>& lut,
                                         const std::vector<float>& lut_range, int lut_resolution,
                                         int interpolation);

}  // namespace veltrix
