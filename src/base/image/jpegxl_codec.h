// JPEG XL files in memory to 8-bit images, over libjxl.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace base {

class JPEGXLCodec {
 public:
  // Decodes `length` bytes into an image of the file's size in `format`
  // (Grayscale, RGB, RGBA or BGRA) with rows `alignment` samples apart, in
  // the library's default colour output. Any file decodes to any of them:
  // the library widens grey to RGB, adds alpha 255 or drops alpha; BGRA is
  // RGBA with R and B swapped; Grayscale of a colour file is
  // (9798 R + 19235 G + 3735 B) >> 15 of its RGB, as the other decoders
  // give it.
  // Throws base::CheckException: format_channels for None and Native (before
  // any decoding); "false && \"Unhandled status code\"" for a corrupt,
  // truncated or unexpected stream; "image.bytes() >= buffer_size" when the
  // library needs more than the image holds. Throws std::runtime_error
  // "JPEGXLCodec: Image too large (...)" for a picture over
  // kMaxDecodedPixels (see base/image_decoding.h), before any pixel is
  // allocated, and "<call> failed" (also logged at ERROR) when a library
  // call refuses.
  static Image<unsigned char> decompress(const uint8_t* data, uint64_t length,
                                         ImageFormat format, int alignment);
};

}  // namespace base
