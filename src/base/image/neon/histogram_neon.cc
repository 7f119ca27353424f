/*
 * Finds the darkest and brightest luma of an RGBA image and stretches that range to 0..255 while
 * keeping the colour differences. stretch_levels first calls luma_range, derives one offset and
 * scale from its result, and then sends each pixel through stretch4 or, at the end of a row,
 * twin::stretch_pixel. The range is measured with integer luma, whereas the stretch works on float
 * luma.
 */
#include "base/image/histogram_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/image_operation.h"

namespace base::neon {

namespace {

// (19596 R + 38470 G + 7470 B) >> 16 of four pixels.
inline uint16x4_t fast_luma(uint16x4_t r, uint16x4_t g, uint16x4_t b) {
  // The weights add up to 65536, so the shifted sum is at most 255 and fits the 16-bit lanes.
  uint32x4_t sum = vmull_n_u16(r, 19596);
  sum = vmlal_n_u16(sum, g, 38470);
  sum = vmlal_n_u16(sum, b, 7470);
  return vshrn_n_u32(sum, 16);
}

inline uint16x8_t fast_luma8(uint8x8x4_t px) {
  const uint16x8_t r = vmovl_u8(px.val[0]), g = vmovl_u8(px.val[1]),
                   b = vmovl_u8(px.val[2]);
  return vcombine_u16(fast_luma(vget_low_u16(r), vget_low_u16(g), vget_low_u16(b)),
                      fast_luma(vget_high_u16(r), vget_high_u16(g), vget_high_u16(b)));
}

// Four lanes of one output channel, truncated and saturated to 0..255.
inline uint16x4_t to_bytes(float32x4_t v) { return vqmovun_s32(vcvtq_s32_f32(v)); }

// The offset and the scale, each repeated in four lanes so that stretch4 can apply them directly.
struct Stretch {
  float32x4_t min, scale;
};

// Four pixels (as floats per channel) to R', G', B' lanes.
inline void stretch4(float32x4_t r, float32x4_t g, float32x4_t b, const Stretch& k,
                     uint16x4_t out[3]) {
  // Splits the pixel into luma and two colour differences, remaps only the luma and recombines
  // them. A gray pixel has differences of about 0: with min 50 and max 200 the scale is 1.7, so
  // gray 125 becomes 75 * 1.7 = 127.5 and is stored as 127.
  const float32x4_t luma =
      vfmaq_n_f32(vfmaq_n_f32(vmulq_n_f32(r, 0.299f), g, 0.587f), b, 0.114f);
  const float32x4_t cb =
      vfmaq_n_f32(vfmaq_n_f32(vmulq_n_f32(r, -0.169f), g, -0.331f), b, 0.5f);
  const float32x4_t cr =
      vfmaq_n_f32(vfmaq_n_f32(vmulq_n_f32(r, 0.5f), g, -0.419f), b, -0.081f);
  const float32x4_t stretched = vmulq_f32(vsubq_f32(luma, k.min), k.scale);
  out[0] = to_bytes(vfmaq_n_f32(stretched, cr, 1.402f));
  out[1] = to_bytes(vfmaq_n_f32(vfmaq_n_f32(stretched, cb, -0.344f), cr, -0.714f));
  out[2] = to_bytes(vfmaq_n_f32(stretched, cb, 1.772f));
}

inline float32x4_t low_floats(uint8x8_t v) {
  return vcvtq_f32_u32(vmovl_u16(vget_low_u16(vmovl_u8(v))));
}
inline float32x4_t high_floats(uint8x8_t v) {
  return vcvtq_f32_u32(vmovl_u16(vget_high_u16(vmovl_u8(v))));
}

}  // namespace

int luma_range(const Image<unsigned char>& image, uint8_t& min, uint8_t& max) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  // These start at the opposite extremes so that the first luma replaces them. In images narrower
  // than eight pixels they stay as they are and the scalar values decide.
  uint16x8_t low = vdupq_n_u16(65535), high = vdupq_n_u16(0);
  int lowest = 65535, highest = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    int x = 0;
    for (; x + 8 <= image.width(); x += 8, p += 32) {
      const uint16x8_t luma = fast_luma8(vld4_u8(p));
      low = vminq_u16(low, luma);
      high = vmaxq_u16(high, luma);
    }
    for (; x < image.width(); ++x, p += 4) {
      const int luma = (19596 * p[0] + 38470 * p[1] + 7470 * p[2]) >> 16;
      lowest = std::min(lowest, luma);
      highest = std::max(highest, luma);
    }
    lowest = std::min<int>(lowest, vminvq_u16(low));
    highest = std::max<int>(highest, vmaxvq_u16(high));
    // No later row can widen the range beyond 0 and 255, so the scan stops.
    if (lowest == 0 && highest == 255) break;
  }
  min = static_cast<uint8_t>(lowest);
  max = static_cast<uint8_t>(highest);
  return int{max} - int{min};
}

Image<unsigned char> stretch_levels(const Image<unsigned char>& src) {
  BASE_CHECK(src.format() == kImageFormatRGBA);
  uint8_t min = 0, max = 0;
  luma_range(src, min, max);
  // A flat image has no range to stretch, and going on would divide by zero.
  if (min == max) return src;
  Image<unsigned char> dst = make_output_image(src, src.width(), src.height(), src.format());
  const float scale = 255.0f / static_cast<float>(int{max} - int{min});
  const Stretch k{vdupq_n_f32(static_cast<float>(min)), vdupq_n_f32(scale)};
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    int x = 0;
    for (; x + 8 <= src.width(); x += 8, in += 32, out += 32) {
      const uint8x8x4_t px = vld4_u8(in);
      uint16x4_t lo[3], hi[3];
      stretch4(low_floats(px.val[0]), low_floats(px.val[1]), low_floats(px.val[2]), k, lo);
      stretch4(high_floats(px.val[0]), high_floats(px.val[1]), high_floats(px.val[2]), k,
               hi);
      uint8x8x4_t result;
      // Strong colours can exceed 255 after the stretch and the 16-bit lanes still hold such
      // values, so this narrowing must saturate.
      for (int c = 0; c < 3; ++c) result.val[c] = vqmovn_u16(vcombine_u16(lo[c], hi[c]));
      // Alpha is copied from the source, not computed.
      result.val[3] = px.val[3];
      vst4_u8(out, result);
    }
    for (; x < src.width(); ++x, in += 4, out += 4)
      twin::stretch_pixel(in, out, static_cast<float>(min), scale);
  }
  return dst;
}

}  // namespace base::neon
