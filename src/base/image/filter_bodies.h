// The bodies of the colour filter: portable, Advanced SIMD, and the scalar
// twin of the Advanced SIMD body.
#pragma once

#include <cstdint>

#include "base/image/filter.h"

namespace base {

namespace generic {
// One RGBA pixel in place, as the portable body computes it.
void filter_pixel(uint8_t* pixel, const FilterMatrix& matrix);
// Portable body over `rows`: per channel fused multiply-adds of R, G, B, A
// and then 255 x m(5k+4), clamped with minimum-number then maximum-number.
// Does not check the format.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace generic

namespace neon {
// Advanced SIMD body over `rows`: groups of 8 pixels start from the rounded
// constant term, the sums are truncated and narrowed with saturation to
// 0..255 (not-a-number gives 0); the rest of a row as the portable body.
// Fails a check for a non-RGBA image.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace neon

namespace twin {
// The scalar reading of neon::filter, byte for byte.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace twin

}  // namespace base
