/*
 * Stretches the luma range of an RGBA image to full scale, mostly in half precision.
 * stretch_levels_fp16 gets the range from luma_range, then runs stretch_pixel_fp16 on whole groups
 * of eight pixels and the single-precision stretch_pixel on the rest of each row. The
 * half-precision path rounds each intermediate to binary16, so the order of operations is part of
 * the result.
 */
#include <algorithm>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/histogram_bodies.h"
#include "base/image/image_operation.h"
#include "base/image/twin/binary16.h"

namespace base::twin {

namespace {

// The double result is exact for binary16 inputs, so each helper rounds once.
inline float sub(float a, float b) { return to_binary16(static_cast<double>(a) - b); }
inline float mul(float a, float b) { return to_binary16(static_cast<double>(a) * b); }

// The transform's constants, each rounded to binary16.
struct Constants {
  float y_r = to_binary16(0.299f), y_g = to_binary16(0.587f), y_b = to_binary16(0.114f);
  float cb_r = to_binary16(-0.169f), cb_g = to_binary16(-0.331f), half = to_binary16(0.5f);
  float cr_g = to_binary16(-0.419f), cr_b = to_binary16(-0.081f);
  float r_cr = to_binary16(1.402f), g_cb = to_binary16(-0.344f), g_cr = to_binary16(-0.714f);
  float b_cb = to_binary16(1.772f);
};

// Truncation to unsigned 16 bits (negative and not-a-number give 0), then
// saturation to a byte.
inline uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// Only luma is shifted and scaled; the two chroma values are added back unscaled, and alpha is
// copied. The caller passes min and scale already rounded to binary16.
void stretch_pixel_fp16(const Constants& k, const uint8_t* in, uint8_t* out, float min,
                        float scale) {
  const float r = in[0], g = in[1], b = in[2];
  const float luma = binary16_fma(b, k.y_b, binary16_fma(g, k.y_g, mul(r, k.y_r)));
  const float cb = binary16_fma(b, k.half, binary16_fma(g, k.cb_g, mul(r, k.cb_r)));
  const float cr = binary16_fma(b, k.cr_b, binary16_fma(g, k.cr_g, mul(r, k.half)));
  const float stretched = mul(sub(luma, min), scale);
  out[0] = to_byte(binary16_fma(cr, k.r_cr, stretched));
  out[1] = to_byte(binary16_fma(cr, k.g_cr, binary16_fma(cb, k.g_cb, stretched)));
  out[2] = to_byte(binary16_fma(cb, k.b_cb, stretched));
  out[3] = in[3];
}

}  // namespace

Image<unsigned char> stretch_levels_fp16(const Image<unsigned char>& src) {
  BASE_CHECK(src.format() == kImageFormatRGBA);
  uint8_t min = 0, max = 0;
  luma_range(src, min, max);
  // A single luma level leaves nothing to stretch, and the scale below would divide by zero.
  if (min == max) return src;
  Image<unsigned char> dst = make_output_image(src, src.width(), src.height(), src.format());
  // With min 20 and max 105 the scale is 255 / 85 = 3, so luma 60 becomes 120.
  const float scale = 255.0f / static_cast<float>(int{max} - int{min});
  const Constants k;
  // The rounded copies serve the groups only; the row's tail uses the unrounded scale.
  const float half_min = to_binary16(min), half_scale = to_binary16(scale);
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    // Whole groups of 8 pixels in binary16.
    const int whole = src.width() / 8 * 8;
    int x = 0;
    for (; x < whole; ++x, in += 4, out += 4) stretch_pixel_fp16(k, in, out, half_min, half_scale);
    // The rest of the row in single precision.
    for (; x < src.width(); ++x, in += 4, out += 4)
      stretch_pixel(in, out, static_cast<float>(min), scale);
  }
  return dst;
}

}  // namespace base::twin
