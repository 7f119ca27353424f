// The kernels of rotation: portable, Advanced SIMD and the scalar twin of
// the Advanced SIMD kernel. All take an already shaped destination.
#pragma once

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

namespace generic {
// Any channel count; fused position steps, weights rounded separately,
// truncation. Skips positions that truncate outside the source.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
}  // namespace generic

namespace neon {
// RGBA: incremental positions, the column clamped to [0, width - 2] and the
// row to [0, height - 1] (positions beyond extrapolate), fused lerps,
// truncation saturated to 0..255. Writes every destination pixel.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
}  // namespace neon

namespace twin {
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
}  // namespace twin

}  // namespace base
