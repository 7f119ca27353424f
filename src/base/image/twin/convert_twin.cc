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
      const uint32_t sum = 19596u * in[0] + 38470u * in[1] + 7470u * in[2];
      out[x] = static_cast<uint8_t>(sum >> 16);
    }
  }
}

}  // namespace base::twin
