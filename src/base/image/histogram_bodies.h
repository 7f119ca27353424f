// The fast bodies of the level stretch (the twins, the portable bodies and
// oracles; Advanced SIMD; half precision) and of the median (dot product,
// with its twin).
#pragma once

#include <cstdint>

#include "base/image/image.h"

namespace base {

// The samples strictly below each of 15 thresholds, over the first width
// bytes of every row of a one-channel image.
using CountBelow = void (*)(const Image<unsigned char>& image, const int (&thresholds)[15],
                            int64_t (&counts)[15]);

// The median level from two counting passes: thresholds 16, 32, .., 240
// find the bucket whose top first holds half the samples, then its 15
// levels the first that does. Equals the histogram's median.
int median_by_counts(const Image<unsigned char>& image, CountBelow count_below);

// One instruction set's level stretch of an RGBA image and its name.
struct StretchBody {
  Image<unsigned char> (*stretch_levels)(const Image<unsigned char>& src);
  const char* name;
};

// The stretch for the running processor: half precision on aarch64 where
// the processor has it, else Advanced SIMD; the twin elsewhere.
StretchBody stretch_body();

// One median body of a one-channel image and its name.
struct MedianBody {
  int (*histogram_median)(const Image<unsigned char>& image);
  const char* name;
};

// The median for the running processor: the dot-product counts on aarch64
// where the processor has them, else the histogram's ("reference").
MedianBody median_body();

// Any processor.
namespace twin {
// The scalar reading of neon::luma_range.
int luma_range(const Image<unsigned char>& image, uint8_t& min, uint8_t& max);
// The scalar reading of neon::stretch_levels.
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);
// The twin of neonfp16::stretch_levels.
Image<unsigned char> stretch_levels_fp16(const Image<unsigned char>& src);
// The twin of neondot::histogram_median.
int histogram_median_dotprod(const Image<unsigned char>& image);
// One pixel of the fast stretch, exactly as every lane computes it; the
// tails of rows use it too.
void stretch_pixel(const uint8_t* in, uint8_t* out, float min, float scale);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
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

// Only when has_armv8_fp16.
namespace neonfp16 {
// neon::stretch_levels with whole groups of 8 pixels in half precision:
// samples, the minimum, the scale and the constants rounded to binary16,
// every step rounded to binary16, truncation to unsigned and saturation; the
// rest of each row as the Advanced SIMD body's single-precision pixels.
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);
}  // namespace neonfp16

// Only when has_armv8_dotprod.
namespace neondot {
// The median of a one-channel image without a histogram: two passes count
// the samples below 15 thresholds each (16, 32, .., 240, then the 15 levels
// of the bucket found), with exact 32-bit lane sums; the level equals the
// portable median. Never reads past the pixel buffer.
int histogram_median(const Image<unsigned char>& image);
}  // namespace neondot
#endif

}  // namespace base
