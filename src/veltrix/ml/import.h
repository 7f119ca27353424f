// Image import: fills one batch item of an NHWC input tensor (rank 4, or
// rank 3 [N, H, W] for one channel) from an 8-bit image, converting pixels
// to the tensor's number format. A tensor without a buffer gets one of its
// own. Every failure is an ml::CheckException; the checks run in the order
// given and, except where said, before anything is written.
#pragma once

#include "base/image/image.h"

namespace ml {

class Tensor;

// Float import of the H × W window at (start_x, start_y) into a kTensorF32
// tensor: value = (p / 255) × (max − min) + min with one fused rounding.
// With `mirror` the window may run past the right and bottom edges, which
// mirror about the last row or column. Checks "batch_item >= 0",
// "batch_item < tensor_shape[0]", then (after giving the tensor its buffer)
// the rank, "src.channels() == channels", "max_val > min_val",
// "start_x >= 0", "start_y >= 0" and, without mirror, that the window lies
// inside the image.
void import_image(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item,
                  int start_x, int start_y, bool mirror, float min_val, float max_val);

// Int8 import of the whole image (its size must equal the tensor's):
// value = p − 128. Checks the batch item (both bounds), the rank, height,
// width and channels.
void import_image(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item);

// Int32 import, as the int8 one, of 32-bit values p − 128.
void import_image_i32(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item);

// Boolean import into a kTensorB tensor (checked first): 1 where p / 255 is
// above `threshold`, else 0; other checks as for the int8 import.
void import_image_bool(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item,
                       float threshold);

}  // namespace ml
