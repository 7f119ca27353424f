/*
 * Blends one RGBA rectangle over another and applies a per-channel level adjustment, both in place
 * on 8-bit pixels. composite weights source and destination by the source alpha; contrast
 * subtracts a low level and scales. Both leave the alpha byte of the written image unchanged.
 */
#include <cmath>
#include <cstdint>

#include "base/image/composite_bodies.h"

namespace base::twin {

void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span) {
  for (int i = 0; i < span.rows; ++i) {
    const uint8_t* in = src.data() + static_cast<size_t>(span.src_y + i) * src.stride() +
                        static_cast<size_t>(span.src_x) * 4;
    uint8_t* out = dst.data() + static_cast<size_t>(span.dst_y + i) * dst.stride() +
                   static_cast<size_t>(span.dst_x) * 4;
    const int whole = span.columns / 8 * 8;
    for (int j = 0; j < span.columns; ++j, in += 4, out += 4) {
      const uint32_t a = in[3];
      for (int c = 0; c < 3; ++c) {
        if (j < whole) {
          // Divides by 255 without a division, matching the truncating branch below. The largest t
          // is 255 * 255 = 65025, then q is 255 and t + q is 65280, so nothing wraps in 16 bits.
          const uint16_t t = static_cast<uint16_t>(out[c] * (255 - a) + in[c] * a);
          const uint16_t q = static_cast<uint16_t>((t + 257) >> 8);
          out[c] = static_cast<uint8_t>(static_cast<uint16_t>(t + q) >> 8);
        } else {
          out[c] = static_cast<uint8_t>((in[c] * a + out[c] * (255 - a)) / 255);
        }
      }
    }
  }
}

void contrast(Image<unsigned char>& img, const ContrastLevels& levels) {
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* p = img.data() + static_cast<size_t>(y) * img.stride();
    for (int x = 0; x < img.width(); ++x, p += 4) {
      for (int c = 0; c < 3; ++c) {
        const float v = (static_cast<float>(p[c]) - levels.low[c]) * levels.factor[c];
        // max then min, each passing a not-a-number on; the conversion
        // stores it as 0.
        if (std::isnan(v)) {
          p[c] = 0;
          continue;
        }
        // The conversion to a byte is defined only for values in range, so clamping has to come
        // first.
        const float clamped = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        p[c] = static_cast<uint8_t>(clamped);
      }
    }
  }
}

}  // namespace base::twin
