#include "base/image/convert_bodies.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <cstdint>

#include "base/cpu_features.h"

namespace base::neon {

#if defined(__aarch64__)

namespace {

// Eight pixels' luma from de-interleaved R, G, B lanes, in 32-bit sums.
inline uint8x8_t luma8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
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

#else

void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src) {
#if defined(__x86_64__)
  if (has_avx2()) return avx2::convert_grayscale(dst, src);
#endif
  twin::convert_grayscale(dst, src);
}

#endif

}  // namespace base::neon
