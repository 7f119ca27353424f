// Rotation of 8-bit images about their centre, cropped to the largest
// rectangle of the source's aspect ratio inside the rotated picture.
#pragma once

#include <utility>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// The crop size (width, height) of a width x height picture rotated by
// `angle` degrees (sign ignored; beyond 90 degrees as for 180 - angle),
// each made even toward zero; (0, 0) for a source without rows or columns.
// Fails a check (base::CheckException) for a NaN or infinite angle.
std::pair<int, int> rotated_crop_size(int width, int height, float angle);

// Rotates `src` by `angle` degrees (positive turns clockwise as displayed)
// into `dst`, bilinearly. Angle 0 copies src into dst. Otherwise dst keeps
// its buffer when it already has the crop size, src's channels and src's
// alignment, and is re-created in src's format otherwise. RGBA takes the
// fast kernel, other formats the portable kernel. dst may be src itself:
// the rotation then goes through a temporary that replaces the image. A
// NaN or infinite angle fails a check before dst is touched.
void rotate(const Image<unsigned char>& src, Image<unsigned char>& dst, float angle);

// rotate() into a new image.
Image<unsigned char> rotate(const Image<unsigned char>& src, float angle);

// rotate() always on the portable kernel.
Image<unsigned char> rotate_reference(const Image<unsigned char>& src, float angle);

// rotate() with the rows computed in parallel; the kernel is chosen per
// chunk. src is not changed.
void rotate_tbb(Image<unsigned char>& src, Image<unsigned char>& dst, float angle);
Image<unsigned char> rotate_tbb(const Image<unsigned char>& src, float angle);

// rotate_tbb() always on the portable kernel. src is not changed.
Image<unsigned char> rotate_tbb_reference(Image<unsigned char>& src, float angle);

// Writes `rows` of an already shaped `dst` from src, cos and sin of the
// angle: the fast kernel for RGBA, the portable kernel otherwise. The
// portable kernel skips destination pixels whose source position
// truncates outside the source. Fails a check (base::CheckException) for a
// range outside dst or a dst with other channels than src.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);

}  // namespace base
