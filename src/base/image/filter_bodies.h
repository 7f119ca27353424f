// The bodies of the colour filter: the plain portable body (generic), and
// the instruction-set family: the twins (the portable bodies and oracles),
// Advanced SIMD, half precision and AVX2.
#pragma once

#include <cstdint>

#include "base/image/filter.h"

namespace base {

// The plain portable body, which filter() takes.
namespace generic {
// One RGBA pixel in place, as the portable body computes it.
void filter_pixel(uint8_t* pixel, const FilterMatrix& matrix);
// Portable body over `rows`: per channel fused multiply-adds of R, G, B, A
// and then 255 x m(5k+4), clamped with minimum-number then maximum-number.
// Does not check the format.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace generic

using FilterRows = void (*)(Image<unsigned char>& image, const FilterMatrix& matrix,
                           RowRange rows);

// One instruction set's body and its name.
struct FilterBody {
  FilterRows filter;
  const char* name;
};

// The body for the running processor: half precision on aarch64 where the
// processor has it, else Advanced SIMD; AVX2 on x86_64; the twin elsewhere.
FilterBody filter_body();

// Any processor.
namespace twin {
// The scalar reading of neon::filter, byte for byte.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
// The scalar reading of neonfp16::filter.
void filter_fp16(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// Advanced SIMD body over `rows`: groups of 8 pixels start from the rounded
// constant term, the sums are truncated and narrowed with saturation to
// 0..255 (not-a-number gives 0); the rest of a row as the portable body.
// Fails a check for a non-RGBA image.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace neon

// Only when has_armv8_fp16.
namespace neonfp16 {
// Half-precision body over `rows`: weights and constant terms rounded to
// binary16 once, fused steps rounded to binary16, truncation to unsigned and
// saturation to 0..255 (not-a-number gives 0). Groups of 8 pixels up to the
// row's end, through the padding where the stride holds whole groups, else
// only pixels inside the stride. Fails a check for a non-RGBA image.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace neonfp16
#endif

#if defined(__x86_64__)
// Any x86_64 processor (the build's own level).
namespace avx2 {
// twin::filter's bytes, groups of 8 pixels as four float planes, the rest
// of a row as the portable body.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);
}  // namespace avx2
#endif

}  // namespace base
