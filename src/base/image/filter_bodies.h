// The bodies of the colour filter: portable, Advanced SIMD, half precision,
// and the scalar twins of the last two.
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

namespace neonfp16 {
// Half-precision body over `rows`: weights and constant terms rounded to
// binary16 once, fused steps rounded to binary16, truncation to unsigned and
// saturation to 0..255 (not-a-number gives 0). Groups of 8 pixels up to the
// row's end, through the padding where the stride holds whole groups, else
// only pixels inside the stride. Fails a check for a non-RGBA image.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace neonfp16

#if defined(__x86_64__)
namespace avx2 {
// twin::filter's bytes, groups of 8 pixels as four float planes, the rest
// of a row as the portable body. Only when has_avx2.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace avx2
#endif

namespace twin {
// The scalar reading of neon::filter, byte for byte.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
// The scalar reading of neonfp16::filter.
void filter_fp16(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace twin

}  // namespace base
