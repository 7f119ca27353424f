// Floating-point colour images to OpenEXR files in memory, over tinyexr.
#pragma once

#include <cstdint>

#include "base/image/image.h"

namespace base {

class EXRCodec {
 public:
  // Writes channels 0, 1 and 2 of each pixel (R, G, B; any further channel
  // is dropped) as an uncompressed scanline file whose channel list is
  // "B", "G", "R", each stored as half floats. On success `*bytes` receives
  // a buffer from malloc that the caller releases with free and `*size` its
  // length; a failed save sets `*size` to 0 and leaves `*bytes` unchanged.
  // An image with fewer than 3 channels, or without pixels, fails the check
  // "image.channels() >= 3" or "image.data() != nullptr".
  static void compress(const Image<float>& image, uint8_t** bytes,
                       uint64_t* size);
};

}  // namespace base
