// Bilinear resizing of 8-bit images.
#pragma once

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// A width x height copy of `src` sampled bilinearly (pixel centres aligned,
// positions clamped to the source). The same size gives a copy of the
// source. Shrinking below half in either direction is not supported: it
// logs a WARNING and continues. One- and four-channel images take the fast
// body (round to nearest even, exact-half shortcut (p + q + 1) >> 1 twice),
// the others the portable body (lroundf); the bytes may differ by one.
Image<unsigned char> bilinear(const Image<unsigned char>& src, int width, int height);

// Computes `rows` of the existing `dst`, whose size sets the scale. One
// channel takes the fast body, every other channel count the portable one.
// Fails a check (base::CheckException) for a range outside dst or a dst
// with other channels than src.
void bilinear(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows);

// bilinear() with the rows computed in parallel, blocks of 16 rows.
Image<unsigned char> bilinear_tbb(const Image<unsigned char>& src, int width, int height);

}  // namespace base
