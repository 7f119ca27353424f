/*
 * Blends one constant colour over an RGBA image in place, a range of rows at a time. blend() runs
 * the portable body, which turns the mode into a function of colour and pixel and leaves reading,
 * mixing and writing back to blend_pixels. blend_fast and blend_tbb instead go through blend_rows
 * to the body that blend_body picks for the processor. All three check the format before touching
 * a row.
 */
#include "base/image/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/blend_bodies.h"
#include "base/runtime.h"

namespace base {

const char* to_string(BlendMode mode) {
  switch (mode) {
    case kBlendModeColorDodge:
      return "color-dodge";
    case kBlendModeHardLight:
      return "hard-light";
    case kBlendModeHue:
      return "hue";
    case kBlendModeLighten:
      return "lighten";
    case kBlendModeOverlay:
      return "overlay";
    case kBlendModeScreen:
      return "screen";
  }
  BASE_CHECK(false);
  return "";
}

const char* to_string(BlendColorMode mode) {
  switch (mode) {
    case kBlendColorBackground:
      return "background";
    case kBlendColorForeground:
      return "foreground";
  }
  BASE_CHECK(false);
  return "";
}

namespace generic {

namespace {

// The weights add up to 1, so adding d to all three components raises the luminosity by d; the
// shift in blend_hue depends on this.
inline float lum(const BlendPixel& p) {
  return std::fma(0.11f, p[2], std::fma(0.3f, p[0], 0.59f * p[1]));
}

// Pixel bytes to values by division, as the portable body reads them.
inline BlendPixel read_pixel(const uint8_t* p) {
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

// The clamp must come before the cast, since converting an out-of-range float to a byte is
// undefined. The cast truncates: 0.5 becomes 127.5 and then byte 127.
inline uint8_t mix_to_byte(float x, float b, float a) {
  float v = std::fma(x, 1.0f - a, b * a);
  v = std::clamp(v, 0.0f, 1.0f);
  return static_cast<uint8_t>(v * 255.0f);
}

}  // namespace

float blend_channel(BlendMode mode, bool foreground, float x, float c) {
  // Backdrop and source by the colour mode: foreground lays c over x.
  const float backdrop = foreground ? x : c;
  const float source = foreground ? c : x;
  switch (mode) {
    case kBlendModeColorDodge:
      // A zero backdrop is tested first, so it stays 0 even with a source of 1; the next test then
      // keeps the divisor from being zero. Backdrop 0.25 with source 0.5 gives 0.25 / 0.5 = 0.5.
      if (backdrop == 0.0f) return 0.0f;
      if (source == 1.0f) return 1.0f;
      return std::min(backdrop / (1.0f - source), 1.0f);
    case kBlendModeHardLight:
    case kBlendModeOverlay: {
      // Overlay is hard-light with the roles exchanged; `test` is the value
      // compared with 0.5, `other` the value it scales.
      const bool source_tests = mode == kBlendModeHardLight;
      const float test = source_tests ? source : backdrop;
      const float other = source_tests ? backdrop : source;
      // The branches meet at 0.5, where both give `other`. Above it the result is q + other - q *
      // other: test 0.75 and other 0.5 give q = 0.5 and 1.0 - 0.25 = 0.75.
      if (test <= 0.5f) return (test + test) * other;
      const float q = std::fma(2.0f, test, -1.0f);
      return std::fma(-q, other, q + other);
    }
    case kBlendModeLighten:
      return std::max(x, c);
    case kBlendModeScreen:
      return std::fma(-x, c, c + x);
    case kBlendModeHue:
      break;
  }
  return x;
}

// Gives the source's hue the backdrop's saturation and luminosity. For source (0.2, 0.8, 0.5) and
// backdrop (0.6, 0.4, 0.5), max is 1, mid 2 and min 0; saturation 0.2 makes the result (0, 0.2,
// 0.1), and the luminosities 0.471 and 0.129 shift it by 0.342 to (0.342, 0.542, 0.442).
BlendPixel blend_hue(const BlendPixel& backdrop, const BlendPixel& source) {
  // Order the source's components: green wins a tie with blue.
  const int k = source[1] >= source[2] ? 1 : 2;
  const int j = 3 - k;
  int max, other;
  if (source[0] < source[k]) {
    max = k;
    other = 0;
  } else {
    max = 0;
    other = k;
  }
  int min, mid;
  if (source[j] > source[other]) {
    min = other;
    mid = j;
  } else {
    min = j;
    mid = other;
  }
  BlendPixel result = {0.0f, 0.0f, 0.0f, source[3]};
  // A grey source has no spread to divide by. Its result stays 0 here, and the shift below turns
  // it into a grey of the backdrop's luminosity.
  if (source[max] > source[min]) {
    const float saturation = std::max({backdrop[0], backdrop[1], backdrop[2]}) -
                             std::min({backdrop[0], backdrop[1], backdrop[2]});
    result[mid] = (saturation * (source[mid] - source[min])) / (source[max] - source[min]);
    result[max] = saturation;
    result[min] = 0.0f;
  }
  const float d = lum(backdrop) - lum(result);
  for (int c = 0; c < 3; ++c) result[c] += d;
  // Measured once, before either clip. Each clip scales the distances from l: the first takes a
  // component at n to 0, the second takes one at x to 1.
  const float l = lum(result);
  const float n = std::min({result[0], result[1], result[2]});
  const float x = std::max({result[0], result[1], result[2]});
  if (n < 0.0f)
    for (int c = 0; c < 3; ++c) result[c] = l + (l * (result[c] - l)) / (l - n);
  if (x > 1.0f)
    for (int c = 0; c < 3; ++c) result[c] = l + ((1.0f - l) * (result[c] - l)) / (x - l);
  return result;
}

void blend_pixels(Image<unsigned char>& image,
                  const std::function<BlendPixel(const BlendPixel&, const BlendPixel&)>& fn,
                  RowRange rows, std::array<float, 4> colour) {
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int i = 0; i < image.width(); ++i, p += 4) {
      // The pixel is read whole before its bytes are overwritten. The step of 4 bytes needs a
      // four-channel image, which the caller must ensure.
      const BlendPixel x = read_pixel(p);
      const BlendPixel b = fn(colour, x);
      for (int c = 0; c < 4; ++c) p[c] = mix_to_byte(x[c], b[c], colour[3]);
    }
  }
}

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour) {
  // Comes before the early return, so a bad mode fails even when there are no rows.
  BASE_CHECK(mode >= kBlendModeColorDodge && mode <= kBlendModeScreen);
  const bool foreground = color_mode != kBlendColorBackground;
  if (rows.count < 1 || image.width() < 1) return;
  if (mode == kBlendModeHue) {
    blend_pixels(
        image,
        [foreground](const BlendPixel& c, const BlendPixel& x) {
          return foreground ? blend_hue(x, c) : blend_hue(c, x);
        },
        rows, colour);
    return;
  }
  blend_pixels(
      image,
      [mode, foreground](const BlendPixel& c, const BlendPixel& x) {
        BlendPixel b;
        // Alpha goes through the mode's formula too, whereas hue takes the source's alpha as it
        // is.
        for (int k = 0; k < 4; ++k) b[k] = blend_channel(mode, foreground, x[k], c[k]);
        return b;
      },
      rows, colour);
}

}  // namespace generic

void blend(Image<unsigned char>& image, std::array<float, 4> colour, BlendMode mode,
           BlendColorMode color_mode) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  generic::blend(image, mode, color_mode, RowRange{0, image.height()}, colour);
}

BlendBody blend_body() {
#if defined(__aarch64__)
  if (has_armv8_fp16()) return {neonfp16::blend, "neonfp16"};
  return {neon::blend, "neon"};
#elif defined(__x86_64__)
  return {avx2::blend, "avx2"};
#else
  return {twin::blend, "twin"};
#endif
}

void blend_rows(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
                RowRange rows, std::array<float, 4> colour) {
  blend_body().blend(image, mode, color_mode, rows, colour);
}

void blend_fast(Image<unsigned char>& image, std::array<float, 4> colour, BlendMode mode,
                BlendColorMode color_mode) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  blend_rows(image, mode, color_mode, RowRange{0, image.height()}, colour);
}

void blend_tbb(Image<unsigned char>& image, std::array<float, 4> colour, BlendMode mode,
               BlendColorMode color_mode) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  const int height = image.height();
  // Blending a row reads no other row, so the bands may run in any order. The max keeps the height
  // given to grain_size at least 1 for an empty image.
  parallel_rows(height, grain_size(std::max(height, 1), 1), [&](RowRange rows) {
    blend_rows(image, mode, color_mode, rows, colour);
  });
}

}  // namespace base
