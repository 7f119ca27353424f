// Raw development: a camera mosaic of 16-bit samples to an 8-bit picture.
#pragma once

#include "base/image/image.h"
#include "base/image/image_format.h"
#include "base/image/raw_image.h"

namespace base {

// Develops `raw` (one sample per position; blue at even column and row, red
// at odd column and row, green elsewhere) into a new image of its size in
// `format` (RGB or RGBA, alpha 255 before smoothing), row alignment 256:
// black and white levels, white balance, bilinear demosaicing (2 x 2 cells
// at the borders), the colour matrix, a white point from the brightest 1 %
// of each channel, a gamma tone curve, gaussian_blur with sigma 2 and a
// 3 x 3 sharpening inside a one-pixel frame. The blur takes the processor's
// body, so the bytes depend on the processor. An image of no pixels gives
// an empty result. Fails a check (base::CheckException) for another format,
// an odd width or height, or fewer than 3 gains or 9 matrix values.
Image<unsigned char> process_raw(const RawImage<unsigned short>& raw, ImageFormat format);

// Entry i of the tone curve's 1024-entry table: (i / 1023)^(1 / 2.2) to six
// decimals, as the nearest single-precision value.
float raw_tone_table_entry(int i);

}  // namespace base
