/*
 * Converts between channel layouts: colour to one-byte luma, and gray, RGB or RGBA to RGB or
 * opaque RGBA. Both converters take their size from the source, so the destination must be at
 * least as large. They run whole vectors first and finish each row pixel by pixel with the same
 * result. An unsupported layout makes them return without touching the destination or reporting
 * anything.
 */
#include "base/image/convert_bodies.h"

#include <arm_neon.h>

#include <cstdint>

namespace base::neon {

namespace {

// Eight pixels' luma from de-interleaved R, G, B lanes, in 32-bit sums.
inline uint8x8_t luma8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  // The weights add up to 65536, so a gray pixel keeps its exact value and white gives 255, which
  // means the saturating narrowings never have to clamp. Pure red gives 19596 * 255 >> 16 = 76.
  // The sums need 32 bits, as a single product already exceeds 16.
  const uint16x8_t r16 = vmovl_u8(r), g16 = vmovl_u8(g), b16 = vmovl_u8(b);
  uint32x4_t low = vmull_n_u16(vget_low_u16(r16), 19596);
  low = vmlal_n_u16(low, vget_low_u16(g16), 38470);
  low = vmlal_n_u16(low, vget_low_u16(b16), 7470);
  uint32x4_t high = vmull_n_u16(vget_high_u16(r16), 19596);
  high = vmlal_n_u16(high, vget_high_u16(g16), 38470);
  high = vmlal_n_u16(high, vget_high_u16(b16), 7470);
  const uint16x8_t luma = vcombine_u16(vqshrn_n_u32(low, 16), vqshrn_n_u32(high, 16));
  return vqmovn_u16(luma);
}

}  // namespace

void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  const bool rgba = src.format() == kImageFormatRGBA;
  if (!rgba && src.format() != kImageFormatRGB) return;
  const int channels = src.channels();
  const int width = src.width();
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    int x = 0;
    // Only the input pointer advances; the output is indexed by x because it holds one byte per
    // pixel.
    for (; x + 8 <= width; x += 8, in += 8 * channels) {
      if (rgba) {
        const uint8x8x4_t p = vld4_u8(in);
        vst1_u8(out + x, luma8(p.val[0], p.val[1], p.val[2]));
      } else {
        const uint8x8x3_t p = vld3_u8(in);
        vst1_u8(out + x, luma8(p.val[0], p.val[1], p.val[2]));
      }
    }
    // The rest one by one: nothing past the row's width is read or written.
    for (; x < width; ++x, in += channels) {
      const uint32_t sum = 19596u * in[0] + 38470u * in[1] + 7470u * in[2];
      out[x] = static_cast<uint8_t>(sum >> 16);
    }
  }
}

// Source alpha is dropped, not blended: a four-channel output gets 255 in every pixel, whatever
// the input held.
void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  const int in_channels = src.channels();
  const int out_channels = dst.channels();
  if ((in_channels != 1 && in_channels != 3 && in_channels != 4) ||
      (out_channels != 3 && out_channels != 4))
    return;
  const int width = src.width();
  const uint8x16_t opaque = vdupq_n_u8(255);
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    int x = 0;
    for (; x + 16 <= width; x += 16, in += 16 * in_channels, out += 16 * out_channels) {
      uint8x16_t r, g, b;
      if (in_channels == 4) {
        const uint8x16x4_t p = vld4q_u8(in);
        r = p.val[0], g = p.val[1], b = p.val[2];
      } else if (in_channels == 3) {
        const uint8x16x3_t p = vld3q_u8(in);
        r = p.val[0], g = p.val[1], b = p.val[2];
      } else {
        // A gray sample is repeated in all three colour channels.
        r = g = b = vld1q_u8(in);
      }
      if (out_channels == 4)
        vst4q_u8(out, uint8x16x4_t{{r, g, b, opaque}});
      else
        vst3q_u8(out, uint8x16x3_t{{r, g, b}});
    }
    // The rest one by one: nothing past the row's width is read or written.
    const int gi = in_channels == 1 ? 0 : 1;
    // With one input channel both offsets are 0, so the tail repeats in[0] and does not read into
    // the next pixel.
    const int bi = in_channels == 1 ? 0 : 2;
    for (; x < width; ++x, in += in_channels, out += out_channels) {
      out[0] = in[0];
      out[1] = in[gi];
      out[2] = in[bi];
      if (out_channels == 4) out[3] = 255;
    }
  }
}

}  // namespace base::neon
