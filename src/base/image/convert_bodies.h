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

namespace twin {
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace twin
}  // namespace base
