// One detected feature of a photograph.
#pragma once

namespace veltrix::sfm {

// 16 bytes; the GPU feature-matching workload shares the layout.
struct KeyPoint {
  float x = 0.0f;         // column; full-resolution pixels once final
  float y = 0.0f;         // row, likewise
  float response = 0.0f;  // FAST score when detected, Harris once scored
  int level = 0;          // pyramid level it was found on (0 = full size)
};
static_assert(sizeof(KeyPoint) == 16);

}  // namespace veltrix::sfm
