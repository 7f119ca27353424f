// Conversions of 8-bit images between grayscale, RGB and RGBA. Each returns
// a new image of the source's size and alignment; the source is unchanged.
//
// Into RGB or RGBA: R, G, B = source channels 0, 1, 2 (a grey source is
// replicated, a BGRA source keeps its byte order), A = 255; a source alpha
// is never carried over. Into grayscale: the luma
// (19596 R + 38470 G + 7470 B) >> 16 of an RGB or RGBA source.
#pragma once

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace base {

// The source in `target` format. A target equal to the source's format logs
// a WARNING and returns a copy. Throws std::invalid_argument "convert()" for
// a target other than grayscale, RGB or RGBA, and for a grayscale target
// from a source that is neither RGB nor RGBA.
Image<unsigned char> convert(const Image<unsigned char>& src, ImageFormat target);

// convert() to one target; a source already in it logs a WARNING and is
// copied. convert_grayscale throws std::invalid_argument
// "convert_grayscale()" for a source that is neither RGB nor RGBA.
Image<unsigned char> convert_grayscale(const Image<unsigned char>& src);
Image<unsigned char> convert_rgb(const Image<unsigned char>& src);
Image<unsigned char> convert_rgba(const Image<unsigned char>& src);

// Grayscale conversion with rows in parallel (one-row chunks): luma
// (9798 R + 19235 G + 3735 B) >> 15 of the first three channels, equal to
// convert()'s for RGB and RGBA. A grayscale source logs a WARNING and is
// copied. Throws std::invalid_argument "convert_tbb()" for a target other
// than grayscale, and for a source with fewer than three channels.
Image<unsigned char> convert_tbb(const Image<unsigned char>& src, ImageFormat target);

}  // namespace base
