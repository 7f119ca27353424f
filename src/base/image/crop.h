// Copying a rectangle of an 8-bit image, and the centred square crop.
#pragma once

#include "base/image/image.h"

namespace base {

// Copies the width x height rectangle at (x, y) of `src` into `dst`. Throws
// std::runtime_error "x", "y", "width" or "height" (checked in that order)
// for a rectangle outside the source, leaving dst unchanged; rectangles
// touching the right or bottom edge, and empty ones, are valid. dst is
// re-created (source's format, channels and alignment) unless it already
// has the rectangle's size, the source's channel count and alignment, in
// which case its buffer and format are kept. dst may be src itself: the
// rectangle then goes through a temporary that replaces the image.
void crop(const Image<unsigned char>& src, Image<unsigned char>& dst, int x, int y,
          int width, int height);

// The rectangle as a new image with the source's format and alignment.
Image<unsigned char> crop(const Image<unsigned char>& src, int x, int y, int width,
                          int height);

// The centred largest square (a copy for a square source); x or y offset
// halves truncated. Fails a check (base::CheckException) for an image of
// zero width or height.
Image<unsigned char> crop_square(const Image<unsigned char>& src);

}  // namespace base
