/*
 * Finds the luma range of an RGBA image and stretches it to 0..255 in single precision.
 * stretch_levels measures the range first, then sends each pixel through stretch_pixel, which
 * splits it into luma and chroma, rescales luma and converts back.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/histogram_bodies.h"
#include "base/image/image_operation.h"

namespace base::twin {

int luma_range(const Image<unsigned char>& image, uint8_t& min, uint8_t& max) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  // Starts above any possible luma, so the first pixel replaces it. With no pixels, min becomes
  // 255 and max 0.
  int low = 65535, high = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < image.width(); ++x, p += 4) {
      // The weights total 65536, so luma stays within 0..255.
      const int luma = (19596 * p[0] + 38470 * p[1] + 7470 * p[2]) >> 16;
      low = std::min(low, luma);
      high = std::max(high, luma);
    }
    // The range cannot grow past this, so the remaining rows are skipped.
    if (low == 0 && high == 255) break;
  }
  min = static_cast<uint8_t>(low);
  max = static_cast<uint8_t>(high);
  return int{max} - int{min};
}

void stretch_pixel(const uint8_t* in, uint8_t* out, float min, float scale) {
  const float r = in[0], g = in[1], b = in[2];
  const float luma = std::fma(0.114f, b, std::fma(0.587f, g, 0.299f * r));
  const float cb = std::fma(0.5f, b, std::fma(-0.331f, g, -0.169f * r));
  const float cr = std::fma(-0.081f, b, std::fma(-0.419f, g, 0.5f * r));
  // Chroma is not scaled, so the colour offsets keep their size while brightness changes.
  const float stretched = (luma - min) * scale;
  const float v[3] = {std::fma(1.402f, cr, stretched),
                      std::fma(-0.714f, cr, std::fma(-0.344f, cb, stretched)),
                      std::fma(1.772f, cb, stretched)};
  // Truncation toward zero, then saturation to a byte.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::clamp(std::trunc(v[c]), 0.0f, 255.0f));
  out[3] = in[3];
}

Image<unsigned char> stretch_levels(const Image<unsigned char>& src) {
  BASE_CHECK(src.format() == kImageFormatRGBA);
  uint8_t min = 0, max = 0;
  luma_range(src, min, max);
  // Equal bounds would make the scale divide by zero.
  if (min == max) return src;
  Image<unsigned char> dst = make_output_image(src, src.width(), src.height(), src.format());
  // Min 55 and max 157 give 255 / 102 = 2.5, so luma 97 becomes 105.
  const float scale = 255.0f / static_cast<float>(int{max} - int{min});
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < src.width(); ++x, in += 4, out += 4)
      stretch_pixel(in, out, static_cast<float>(min), scale);
  }
  return dst;
}

}  // namespace base::twin
