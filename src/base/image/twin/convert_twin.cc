/*
 * Converts between channel layouts row by row: colour to one luma byte, and grey or colour to
 * three or four channels. Unsupported layouts return early and leave dst untouched.
 */
#include <cstdint>

#include "base/image/convert_bodies.h"

namespace base::twin {

void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  const int channels = src.channels();
  if (src.format() != kImageFormatRGB && src.format() != kImageFormatRGBA) return;
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < src.width(); ++x, in += channels) {
      // The weights add up to 65536, so the shift keeps the result within a byte: white gives 255,
      // pure red 255 * 19596 >> 16 = 76.
      const uint32_t sum = 19596u * in[0] + 38470u * in[1] + 7470u * in[2];
      out[x] = static_cast<uint8_t>(sum >> 16);
    }
  }
}

void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  const int in_channels = src.channels();
  const int out_channels = dst.channels();
  if ((in_channels != 1 && in_channels != 3 && in_channels != 4) ||
      (out_channels != 3 && out_channels != 4))
    return;
  // A one-channel source repeats its only byte in all three colours.
  const int g = in_channels == 1 ? 0 : 1;
  const int b = in_channels == 1 ? 0 : 2;
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < src.width(); ++x, in += in_channels, out += out_channels) {
      out[0] = in[0];
      out[1] = in[g];
      out[2] = in[b];
      // Source alpha is not carried over; a four-channel result is opaque.
      if (out_channels == 4) out[3] = 255;
    }
  }
}

}  // namespace base::twin
