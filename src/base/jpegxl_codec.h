// JPEG XL files in memory to 8-bit images, over libjxl.
#pragma once

#include <cstdint>

#include "base/image.h"
#include "base/image_format.h"

namespace base {

class JPEGXLCodec {
 public:
  // Decodes `length` bytes into an image of the file's size in `format`
  // (Grayscale, RGB, RGBA or BGRA; the library converts, BGRA is RGBA with R
  // and B swapped) with rows `alignment` samples apart, in the library's
  // default colour output.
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
