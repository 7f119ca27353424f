// JPEG files in memory to and from 8-bit images, over libjpeg-turbo.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace base {

class JPEGCodec {
 public:
  // Decodes `length` bytes into an image of the file's size in `format`
  // (kImageFormatNative means RGB) with rows `alignment` samples apart.
  // RGBA has alpha 255; BGRA swaps R and B; Grayscale is
  // (9798 R + 19235 G + 3735 B) >> 15 of the decoded RGB.
  // A file cut short decodes to the header's size (the library makes up the
  // missing rows) after a "Premature end of JPEG file" warning, unless the
  // header declares more pixels than the input could code.
  // Throws base::CheckException (format_channels) for a target of None, and
  // std::runtime_error:
  //  - "JPEGCodec: Image too large (...)" for a picture over
  //    kMaxDecodedPixels (see base/image_decoding.h);
  //  - "JPEGCodec: <w> x <h> pixels cannot be coded in <length> bytes" for a
  //    Huffman-coded file declaring more than 512 pixels per input byte, more
  //    than any complete file holds;
  //  - "JPEGCodec: <libjpeg's message>" for any error the library treats as
  //    fatal (a corrupt file, for example).
  static Image<unsigned char> decompress(const uint8_t* data, uint64_t length,
                                         ImageFormat format, int alignment);

  // Encodes the image at `quality` (handed to the library, baseline tables).
  // Grayscale is coded as one component, RGB, RGBA and BGRA from their own
  // channel orders (alpha dropped); any other format codes its channels as
  // they are, without a colour transform. `*bytes` receives a buffer from
  // malloc that the caller releases with free, `*size` its length. Throws
  // std::runtime_error "JPEGCodec: <libjpeg's message>" when the library
  // refuses; nothing is returned then (*bytes null, *size 0).
  static void compress(const Image<unsigned char>& image, uint8_t** bytes,
                       uint64_t* size, int quality);
};

}  // namespace base
