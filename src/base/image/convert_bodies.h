// The bodies of the conversions: the twin (the portable body and the
// oracle), Advanced SIMD and AVX2, all with the twin's bytes.
//
// convert_grayscale fills `dst` (grayscale, the source's size) from an RGB
// or RGBA `src` with the exact luma (19596 R + 38470 G + 7470 B) >> 16;
// other sources write nothing.
//
// fill_colour fills an RGB or RGBA `dst` of the source's size from a 1-,
// 3- or 4-channel `src`: samples 0, 1, 2 (grey replicated), alpha 255;
// other channel counts on either side write nothing.
#pragma once

#include "base/image/image.h"

namespace base {

using ConvertBody = void (*)(Image<unsigned char>& dst, const Image<unsigned char>& src);

// One instruction set's conversion bodies and its name.
struct ConvertBodies {
  ConvertBody convert_grayscale;
  ConvertBody fill_colour;
  const char* name;
};

// The bodies for the running processor: Advanced SIMD on aarch64, AVX2 on
// x86_64, the twin elsewhere.
ConvertBodies convert_bodies();

// Any processor.
namespace twin {
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace neon
#endif

#if defined(__x86_64__)
// Any x86_64 processor (the build's own level).
namespace avx2 {
// RGBA sources 32 pixels per step, RGB ones through the twin.
void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src);
// RGBA to RGB through convert_rgba_to_rgb, every other pair through the twin.
void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src);
// Fills an RGB `dst` with the colour bytes of an RGBA `src` of its size.
void convert_rgba_to_rgb(Image<unsigned char>& dst, const Image<unsigned char>& src);
}  // namespace avx2
#endif

}  // namespace base
