// Area-average (box filter) resizing of 8-bit images.
#pragma once

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// Fills `rows` of `dst` (built by the caller with src's format) with the
// rounded mean (S + n / 2) / n of each output pixel's box of source pixels.
// stretch true maps the whole source onto dst; false keeps the aspect ratio
// by cropping the source's centre. Boxes are at least one pixel, so
// enlarging repeats source pixels; an empty box gives 0. Three- and
// four-channel images take the Advanced SIMD body, the others the portable
// one; the bytes are the same. Fails a check (base::CheckException) for a
// range outside dst or channel counts that differ.
void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch);

}  // namespace base
