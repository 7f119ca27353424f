/*
 * Blends one constant colour into rows of an RGBA image in place, using single-precision scalar
 * arithmetic. Each pixel is scaled to floats, blended by the mode, mixed with its old value by the
 * colour's fourth component and truncated to bytes. Hue is computed here from whole pixels, while
 * the other modes take their channel formula from the generic kernel, so a change there also
 * changes these results. A second overload covers the whole image.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/blend_bodies.h"

namespace base::twin {

namespace {

inline float lum(const BlendPixel& p) {
  // The nesting fixes the rounding: green is a plain product, then red and blue are fused onto it.
  return std::fma(0.11f, p[2], std::fma(0.3f, p[0], 0.59f * p[1]));
}

// The block hue: SetSat by scaling without ordering the components.
BlendPixel block_hue(const BlendPixel& backdrop, const BlendPixel& source) {
  const float maxs = std::max({source[0], source[1], source[2]});
  const float mins = std::min({source[0], source[1], source[2]});
  const float maxb = std::max({backdrop[0], backdrop[1], backdrop[2]});
  const float minb = std::min({backdrop[0], backdrop[1], backdrop[2]});
  // Equal source channels have no spread to scale; 0 avoids the division and leaves a grey that
  // takes the backdrop's luminance below.
  const float scale = maxs == mins ? 0.0f : (maxb - minb) / (maxs - mins);
  const float t = -(mins * scale);
  BlendPixel result = {0.0f, 0.0f, 0.0f, source[3]};
  for (int c = 0; c < 3; ++c) result[c] = std::fma(source[c], scale, t);
  const float d = lum(backdrop) - lum(result);
  for (int c = 0; c < 3; ++c) result[c] += d;
  const float n = std::min({result[0], result[1], result[2]});
  const float x = std::max({result[0], result[1], result[2]});
  const float l = lum(result);
  BlendPixel clipped = result;
  for (int c = 0; c < 3; ++c) {
    // The lowest channel lands on 0: with result[c] = n the quotient is -l. The next line likewise
    // brings the highest to 1. Both use l, n and x from before clipping.
    if (n < 0.0f) clipped[c] = l + (l * (result[c] - l)) / (l - n);
    if (x > 1.0f) clipped[c] = l + ((1.0f - l) * (result[c] - l)) / (x - l);
  }
  return clipped;
}

// Mix, scale, truncate toward zero (not-a-number gives 0), saturate.
inline uint8_t mix_to_byte(float x, float b, float a) {
  const float v = std::fma(b - x, a, x) * 255.0f;
  // std::clamp would pass not-a-number through to the cast, so it is caught first.
  if (std::isnan(v)) return 0;
  return static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
}

}  // namespace

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour) {
  BASE_CHECK(color_mode == kBlendColorBackground || color_mode == kBlendColorForeground);
  BASE_CHECK(mode >= kBlendModeColorDodge && mode <= kBlendModeScreen);
  BASE_CHECK(image.format() == kImageFormatRGBA);
  if (rows.count < 1 || image.width() < 1) return;
  const bool foreground = color_mode == kBlendColorForeground;
  const float r = std::bit_cast<float>(0x3B808081u);
  // Whole blocks of 8 while they fit the stride (padding included), else
  // only the pixels that lie wholly inside it.
  const int blocks = (image.width() + 7) / 8 * 8;
  // For width 5, blocks is 8: a 32-byte stride gives 8 pixels, a 20-byte stride gives 5.
  const int pixels = std::min(blocks, image.stride() / 4);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int i = 0; i < pixels; ++i, p += 4) {
      const BlendPixel x = {p[0] * r, p[1] * r, p[2] * r, p[3] * r};
      BlendPixel b;
      if (mode == kBlendModeHue) {
        b = foreground ? block_hue(x, colour) : block_hue(colour, x);
      } else {
        for (int c = 0; c < 4; ++c) b[c] = generic::blend_channel(mode, foreground, x[c], colour[c]);
      }
      // The fourth component of colour weights all four channels, so alpha is mixed too.
      for (int c = 0; c < 4; ++c) p[c] = mix_to_byte(x[c], b[c], colour[3]);
    }
  }
}

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           std::array<float, 4> colour) {
  blend(image, mode, color_mode, RowRange{0, image.height()}, colour);
}

}  // namespace base::twin
