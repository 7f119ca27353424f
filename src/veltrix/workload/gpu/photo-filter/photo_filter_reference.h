// What one command of the photo filter must produce, computed on the CPU
// with the image library, for validating the GPU's output.
#pragma once

#include "base/image/image.h"
#include "base/json.h"

namespace veltrix {

// `operations` (a command's "operations" array) applied in order to a copy
// of `photograph` (RGBA). The looks read their definitions from `filters`
// (the filter list). Types it does not know change nothing, so an empty
// list gives an exact copy. Parameter errors are the techniques' checks and
// the JSON type errors; a missing overlay is the asset manager's error.
base::Image<unsigned char> photo_filter_reference(const json::Value& filters,
                                                  const base::Image<unsigned char>& photograph,
                                                  const json::Value& operations);

// The box blurs of the motion-blur operations: `dim` equal taps (odd) along
// the rows or the columns, edge pixels repeated, all four channels, sums in
// single precision stored clamped and truncated. In place.
void box_blur_horizontal(base::Image<unsigned char>& image, uint64_t dim);
void box_blur_vertical(base::Image<unsigned char>& image, uint64_t dim);

}  // namespace veltrix
