// The fast bodies of the level stretch (Advanced SIMD, half precision) and
// of the median (dot product), with their scalar twins.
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

// The samples strictly below each of 15 thresholds, over the first width
// bytes of every row of a one-channel image.
using CountBelow = void (*)(const Image<unsigned char>& image, const int (&thresholds)[15],
                            int64_t (&counts)[15]);

// The median level from two counting passes: thresholds 16, 32, .., 240
// find the bucket whose top first holds half the samples, then its 15
// levels the first that does. Equals the histogram's median.
int median_by_counts(const Image<unsigned char>& image, CountBelow count_below);

namespace neonfp16 {
// neon::stretch_levels with whole groups of 8 pixels in half precision:
// samples, the minimum, the scale and the constants rounded to binary16,
// every step rounded to binary16, truncation to unsigned and saturation; the
// rest of each row as the Advanced SIMD body's single-precision pixels.
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);
}  // namespace neonfp16

namespace neondotprod {
// The median of a one-channel image without a histogram: two passes count
// the samples below 15 thresholds each (16, 32, .., 240, then the 15 levels
// of the bucket found), with exact 32-bit lane sums; the level equals the
// portable median. Never reads past the pixel buffer.
int histogram_median(const Image<unsigned char>& image);
}  // namespace neondotprod

namespace twin {
int luma_range(const Image<unsigned char>& image, uint8_t& min, uint8_t& max);
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);
// The twin of neonfp16::stretch_levels.
Image<unsigned char> stretch_levels_fp16(const Image<unsigned char>& src);
// The twin of neondotprod::histogram_median.
int histogram_median_dotprod(const Image<unsigned char>& image);
// One pixel of the fast stretch, exactly as every lane computes it; the
// tails of rows use it too.
void stretch_pixel(const uint8_t* in, uint8_t* out, float min, float scale);
}  // namespace twin

}  // namespace base
