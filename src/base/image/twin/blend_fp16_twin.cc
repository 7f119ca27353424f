/*
 * Blends one constant colour into rows of an RGBA image in place, in scalar code that rounds each
 * operation to binary16. Pixel bytes are scaled to about 0..1, combined with the colour by the
 * mode's formula, mixed with the original by the colour's fourth component and truncated back to
 * bytes. Hue needs the three colour channels together and has its own function; the other modes
 * work channel by channel. The order of operations is part of the result, since regrouping them
 * would round differently.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/blend_bodies.h"
#include "base/image/twin/binary16.h"

namespace base::twin {

namespace {

// Binary16 operations: each exact in double (or correctly rounded there,
// for the quotient) and then rounded once to binary16.
inline float add(float a, float b) { return to_binary16(static_cast<double>(a) + b); }
inline float sub(float a, float b) { return to_binary16(static_cast<double>(a) - b); }
inline float mul(float a, float b) { return to_binary16(static_cast<double>(a) * b); }
inline float div(float a, float b) { return to_binary16(static_cast<double>(a) / b); }

// The binary16 value of bit pattern `bits`.
float half_bits(uint16_t bits) {
  // For 0x1C04 the exponent field is 7 and the low bits are 4, giving 1028 * 2^-18, about
  // 0.0039215. Exponent 0 marks subnormals, which lack the implicit 1024.
  const int exponent = (bits >> 10) & 0x1F;
  const float significand = static_cast<float>(bits & 0x3FF);
  const float magnitude = exponent == 0
                              ? std::ldexp(significand, -24)
                              : std::ldexp(1024.0f + significand, exponent - 25);
  return bits & 0x8000 ? -magnitude : magnitude;
}

struct Constants {
  float r = half_bits(0x1C04);  // nearest 1 / 255
  float w_r = half_bits(0x34CD), w_g = half_bits(0x38B8), w_b = half_bits(0x2F0A);
};

// The green product is rounded by itself; red and then blue are added with one rounding each.
inline float lum(const Constants& k, const BlendPixel& p) {
  return binary16_fma(k.w_b, p[2], binary16_fma(k.w_r, p[0], mul(k.w_g, p[1])));
}

// The block hue in binary16: SetSat by scaling without ordering.
BlendPixel block_hue(const Constants& k, const BlendPixel& backdrop, const BlendPixel& source) {
  const float maxs = std::max({source[0], source[1], source[2]});
  const float mins = std::min({source[0], source[1], source[2]});
  const float maxb = std::max({backdrop[0], backdrop[1], backdrop[2]});
  const float minb = std::min({backdrop[0], backdrop[1], backdrop[2]});
  // Scaling gives the source's channels the backdrop's spread, with the lowest at 0. Source (0.25,
  // 0.5, 0.75) and a backdrop spread of 0.25 give scale 0.5, t = -0.125 and (0, 0.125, 0.25). A
  // grey source takes scale 0, which avoids dividing by zero.
  const float scale = maxs == mins ? 0.0f : div(sub(maxb, minb), sub(maxs, mins));
  const float t = -mul(mins, scale);
  BlendPixel result = {0.0f, 0.0f, 0.0f, source[3]};
  for (int c = 0; c < 3; ++c) result[c] = binary16_fma(source[c], scale, t);
  // Adding one offset to all three channels moves the luminance to the backdrop's and keeps the
  // spread.
  const float d = sub(lum(k, backdrop), lum(k, result));
  for (int c = 0; c < 3; ++c) result[c] = add(result[c], d);
  const float n = std::min({result[0], result[1], result[2]});
  const float x = std::max({result[0], result[1], result[2]});
  const float l = lum(k, result);
  BlendPixel clipped = result;
  for (int c = 0; c < 3; ++c) {
    const float offset = sub(result[c], l);
    // Channels are pulled towards l until the lowest is 0 or the highest is 1, up to rounding.
    // Both tests read the unclipped result, so when both hold the second assignment stands.
    if (n < 0.0f) clipped[c] = add(l, div(mul(l, offset), sub(l, n)));
    if (x > 1.0f) clipped[c] = add(l, div(mul(sub(1.0f, l), offset), sub(x, l)));
  }
  return clipped;
}

// B of one channel for every mode but hue, in binary16.
float blend_channel(BlendMode mode, bool foreground, float x, float c) {
  // The colour decides the branch for hard light as foreground and for overlay as background;
  // otherwise the pixel does.
  const bool colour_tests = (mode == kBlendModeHardLight) == foreground;
  switch (mode) {
    case kBlendModeColorDodge:
      // The zero test comes before the division, so 0 over 0 gives 0; a positive value over 0
      // becomes infinity and is limited to 1.
      if (foreground) return x == 0.0f ? 0.0f : std::min(div(x, sub(1.0f, c)), 1.0f);
      return c == 0.0f ? 0.0f : std::min(div(c, sub(1.0f, x)), 1.0f);
    case kBlendModeHardLight:
    case kBlendModeOverlay: {
      const float test = colour_tests ? c : x;
      const float other = colour_tests ? x : c;
      const float two_test = add(test, test);
      if (test <= 0.5f) return mul(other, two_test);
      // Above one half this is a screen with q: test 0.75 and other 0.5 give q = 0.5 and 0.5 + 0.5
      // - 0.25 = 0.75.
      const float q = sub(two_test, 1.0f);
      return binary16_fma(-other, q, add(q, other));
    }
    case kBlendModeLighten:
      return std::max(x, c);
    case kBlendModeScreen:
    case kBlendModeHue:
      break;
  }
  // Screen, x + c - x * c. Hue does not get here, because blend_fp16 sends it to block_hue.
  return binary16_fma(-x, c, add(c, x));
}

// Mix, scale, truncate toward zero to unsigned (negative and not-a-number
// give 0), saturate.
inline uint8_t mix_to_byte(float x, float b, float a) {
  const float v = mul(binary16_fma(sub(b, x), a, x), 255.0f);
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

void blend_fp16(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
                RowRange rows, std::array<float, 4> colour) {
  BASE_CHECK(color_mode == kBlendColorBackground || color_mode == kBlendColorForeground);
  BASE_CHECK(mode >= kBlendModeColorDodge && mode <= kBlendModeScreen);
  BASE_CHECK(image.format() == kImageFormatRGBA);
  if (rows.count < 1 || image.width() < 1) return;
  const Constants k;
  const bool foreground = color_mode == kBlendColorForeground;
  BlendPixel c;
  for (int i = 0; i < 4; ++i) c[i] = to_binary16(colour[i]);
  // Whole blocks of 8 while they fit the stride (padding included), else
  // only the pixels that lie wholly inside it.
  const int blocks = (image.width() + 7) / 8 * 8;
  // Width 10 rounds up to 16 pixels: a stride of 64 bytes lets all 16 be blended, a stride of 40
  // only 10.
  const int pixels = std::min(blocks, image.stride() / 4);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int i = 0; i < pixels; ++i, p += 4) {
      const BlendPixel x = {mul(p[0], k.r), mul(p[1], k.r), mul(p[2], k.r), mul(p[3], k.r)};
      BlendPixel b;
      if (mode == kBlendModeHue) {
        // The source argument supplies the hue and the fourth component, the backdrop the
        // saturation and luminance. With the colour as background, b[3] equals x[3] and the mix
        // starts from an unchanged alpha.
        b = foreground ? block_hue(k, x, c) : block_hue(k, c, x);
      } else {
        for (int j = 0; j < 4; ++j) b[j] = blend_channel(mode, foreground, x[j], c[j]);
      }
      for (int j = 0; j < 4; ++j) p[j] = mix_to_byte(x[j], b[j], c[3]);
    }
  }
}

}  // namespace base::twin
