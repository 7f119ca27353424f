// A point of the image plane: pixel or normalised camera coordinates.
#pragma once

namespace veltrix::sfm {

struct Point2d {
  double x = 0.0;
  double y = 0.0;
};

}  // namespace veltrix::sfm
