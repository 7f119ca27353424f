// The fast bodies of the level stretch: Advanced SIMD and its scalar twin.
#pragma once

#include <cstdint>

#include "base/image/image.h"

namespace base {

namespace neon {
// The least and largest (19596 R + 38470 G + 7470 B) >> 16 over an RGBA
// image (255 and 0 when it has no pixels), stored as bytes; returns their
// difference. Stops early once the range is 0..255. Fails a check for a
// non-RGBA image.
int luma_range(const Image<unsigned char>& image, uint8_t& min, uint8_t& max);
// The level stretch in the 0..255 domain with fused multiply-adds, eight
// pixels per step; results truncated and saturated, alpha copied.
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);
}  // namespace neon

namespace twin {
int luma_range(const Image<unsigned char>& image, uint8_t& min, uint8_t& max);
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);
// One pixel of the fast stretch, exactly as every lane computes it; the
// tails of rows use it too.
void stretch_pixel(const uint8_t* in, uint8_t* out, float min, float scale);
}  // namespace twin

}  // namespace base
