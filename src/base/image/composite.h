// In-place compositing and contrast of 8-bit images.
#pragma once

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// Lays the 4-channel `src` (its fourth byte is alpha a) over `dst`: in the
// region `rect` of dst (the whole of dst when null), cut at dst's far
// edges, from source pixel (sx, sy) on, as far as the source reaches. Each
// of dst's first min(channels, 3) channels becomes
// (src * a + dst * (255 - a)) / 255, truncated; a fourth dst channel keeps
// its value. A region or source with no overlap changes nothing. Fails a
// check (base::CheckException) for a source without 4 channels or a
// negative region origin or source offset. RGBA destinations take the
// Advanced SIMD body, the others the portable one; the bytes are the same.
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const Rect* rect, int sx, int sy);

// composite() always on the portable body.
void composite_generic(Image<unsigned char>& dst, const Image<unsigned char>& src,
                       const Rect* rect, int sx, int sy);

// Stretches each colour channel c of an RGB or RGBA image: v = (sample -
// lo_c * 255) / (hi_c - lo_c), clamped to 0..255 and truncated; alpha keeps
// its value. RGB takes the portable body, RGBA the Advanced SIMD body; they
// differ only on a channel with hi = lo, where a sample equal to lo * 255
// gives 255 on the portable body and 0 on the other. Throws
// std::invalid_argument "contrast()" for any other format, image unchanged.
void contrast(Image<unsigned char>& img, float lo_red, float lo_green, float lo_blue,
              float hi_red, float hi_green, float hi_blue);

// contrast() always on the portable body; throws std::invalid_argument
// "contrast_generic()" for a format other than RGB or RGBA.
void contrast_generic(Image<unsigned char>& img, float lo_red, float lo_green,
                      float lo_blue, float hi_red, float hi_green, float hi_blue);

}  // namespace base
