/*
 * Stretches the brightness range of an RGBA image to 0..255 in a new image. neon::luma_range finds
 * the extremes first; each pixel is then split into luma and two colour differences, the luma is
 * rescaled, and the three are recombined. Groups of eight pixels run in half precision, the rest
 * of a row through twin::stretch_pixel.
 */
#include "base/image/histogram_bodies.h"

#include <arm_neon.h>

#include <cstdint>

#include "base/check_exception.h"
#include "base/image/image_operation.h"

namespace base::neonfp16 {

namespace {

struct Stretch {
  float16x8_t min, scale;
};

inline float16x8_t constant(float v) { return vdupq_n_f16(static_cast<float16_t>(v)); }

// Truncation to unsigned 16 bits, then saturation to a byte.
inline uint8x8_t to_bytes(float16x8_t v) { return vqmovn_u16(vcvtq_u16_f16(v)); }

}  // namespace

Image<unsigned char> stretch_levels(const Image<unsigned char>& src) {
  BASE_CHECK(src.format() == kImageFormatRGBA);
  uint8_t min = 0, max = 0;
  neon::luma_range(src, min, max);
  // A single level has no range to stretch, and the scale below would divide by zero.
  if (min == max) return src;
  Image<unsigned char> dst = make_output_image(src, src.width(), src.height(), src.format());
  // A range of 50..200 gives 1.7, so luma 125 becomes 75 * 1.7 = 127.5.
  const float scale = 255.0f / static_cast<float>(int{max} - int{min});
  const Stretch k{constant(static_cast<float>(min)), constant(scale)};
  const float16x8_t y_r = constant(0.299f), y_g = constant(0.587f), y_b = constant(0.114f);
  // The weights of cb sum to 0, as do those of cr, so grey pixels have differences near 0 and no
  // offset is needed.
  const float16x8_t cb_r = constant(-0.169f), cb_g = constant(-0.331f), half = constant(0.5f);
  const float16x8_t cr_g = constant(-0.419f), cr_b = constant(-0.081f);
  const float16x8_t r_cr = constant(1.402f), g_cb = constant(-0.344f), g_cr = constant(-0.714f);
  const float16x8_t b_cb = constant(1.772f);
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    int x = 0;
    // Only whole groups inside the width run here: width 21 takes 16 pixels, leaving 5 for the
    // loop below.
    for (; x + 8 <= src.width(); x += 8, in += 32, out += 32) {
      const uint8x8x4_t px = vld4_u8(in);
      const float16x8_t r = vcvtq_f16_u16(vmovl_u8(px.val[0]));
      const float16x8_t g = vcvtq_f16_u16(vmovl_u8(px.val[1]));
      const float16x8_t b = vcvtq_f16_u16(vmovl_u8(px.val[2]));
      const float16x8_t luma = vfmaq_f16(vfmaq_f16(vmulq_f16(r, y_r), g, y_g), b, y_b);
      const float16x8_t cb = vfmaq_f16(vfmaq_f16(vmulq_f16(r, cb_r), g, cb_g), b, half);
      const float16x8_t cr = vfmaq_f16(vfmaq_f16(vmulq_f16(r, half), g, cr_g), b, cr_b);
      const float16x8_t stretched = vmulq_f16(vsubq_f16(luma, k.min), k.scale);
      uint8x8x4_t result;
      // Sums may leave 0..255; to_bytes turns negatives into 0 and large values into 255.
      result.val[0] = to_bytes(vfmaq_f16(stretched, cr, r_cr));
      result.val[1] = to_bytes(vfmaq_f16(vfmaq_f16(stretched, cb, g_cb), cr, g_cr));
      result.val[2] = to_bytes(vfmaq_f16(stretched, cb, b_cb));
      // Alpha passes through unchanged.
      result.val[3] = px.val[3];
      vst4_u8(out, result);
    }
    // The rest of the row in single precision.
    for (; x < src.width(); ++x, in += 4, out += 4)
      twin::stretch_pixel(in, out, static_cast<float>(min), scale);
  }
  return dst;
}

}  // namespace base::neonfp16
