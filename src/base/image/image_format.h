// Pixel layouts and sensor mosaics of the image containers, and the one
// place where a layout's channel count is decided.
#pragma once

#include <cstdint>

namespace base {

// Pixel layouts. kImageFormatNative is only a request to a decoder (keep the
// file's own layout); neither it nor kImageFormatNone has a channel count.
enum ImageFormat : int32_t {
  kImageFormatNone = 0,
  kImageFormatNative = 1,
  kImageFormatGrayscale = 2,  // one sample
  kImageFormatRGB = 3,        // R, G, B
  kImageFormatRGBA = 4,       // R, G, B, A
  kImageFormatBGRA = 5,       // B, G, R, A
};

// Sensor mosaics. kColorFilterArrayRGBG is a 2x2 colour mosaic with one
// sample per pixel.
enum ColorFilterArray : int32_t {
  kColorFilterArrayNone = 0,
  kColorFilterArrayRGBG = 1,
};

// Samples per pixel of `format`: Grayscale 1, RGB 3, RGBA and BGRA 4. Any
// other value (None and Native included) fails the check
// "false && \"Unsupported format\"" (base::CheckException).
int format_channels(ImageFormat format);

// The layout with `channels` samples per pixel: 1 Grayscale, 3 RGB, 4 RGBA;
// kImageFormatNone for every other count (2, a grey-and-alpha layout,
// included).
ImageFormat channels_format(int channels);

}  // namespace base
