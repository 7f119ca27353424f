// The grayscale body of the conversions: the Advanced SIMD body and its
// scalar twin. Both fill `dst` (grayscale, the source's size) from an RGB or
// RGBA `src` with the exact luma (19596 R + 38470 G + 7470 B) >> 16; other
// sources write nothing.
#pragma once

#include "base/image/image.h"

namespace base {
namespace neon {
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace neon

#if defined(__x86_64__)
// The x86 bodies, only when has_avx2.
namespace avx2 {
// RGBA sources 32 pixels per step, RGB ones through the twin.
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
// Fills an RGB `dst` with the colour bytes of an RGBA `src` of its size.
void convert_rgba_to_rgb(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace avx2
#endif

namespace twin {
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace twin
}  // namespace base
