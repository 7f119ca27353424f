// PNG files in memory to and from 8-bit images, over libpng.
#pragma once

#include <cstdint>
#include <string>

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace base {

class PNGCodec {
 public:
  // Decodes `length` bytes into an image of the file's size in `format`
  // (Grayscale, RGB, RGBA or BGRA) with rows `alignment` samples apart.
  // kImageFormatNative keeps the file's layout: Grayscale, RGB or RGBA, and
  // RGBA for grey-and-alpha files. Every colour type and bit depth decodes
  // to every format: palettes become RGB, transparency (tRNS) becomes alpha
  // (so a palette, grey or RGB file with tRNS is natively RGBA), grey files
  // below 8 bits are widened, 16-bit samples keep their high byte, interlaced
  // files are de-interlaced, missing alpha is 255 and grey is
  // (9798 R + 19235 G + 3735 B) >> 15.
  // Ancillary chunks other than tRNS are passed over, never held in memory.
  // Throws:
  //  - base::CheckException (format_channels) for a target of None;
  //  - std::runtime_error "PNGCodec: Image too large (...)" for a picture
  //    over kMaxDecodedPixels (see base/image_decoding.h);
  //  - std::runtime_error "PNGCodec: <libpng's message>" for a corrupt or
  //    truncated file, or one with a side over 1,000,000 pixels (reads never
  //    pass `length`).
  static Image<unsigned char> decompress(const uint8_t* data, uint64_t length,
                                         ImageFormat format, int alignment);

  // Encodes the image as an 8-bit PNG whose colour type follows the channel
  // count alone (1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha, other RGB),
  // samples in the order the image holds them. `*bytes` receives a buffer
  // from malloc that the caller releases with free, `*size` its length.
  // Throws std::runtime_error "PNGCodec: <libpng's message>" when libpng
  // refuses (for example an empty image) or memory runs out; nothing is
  // returned then (*bytes null, *size 0).
  static void compress(const Image<unsigned char>& image, uint8_t** bytes,
                       uint64_t* size);
};

// Encodes the image with PNGCodec::compress and writes it to `path`
// (truncating an existing file). False when the file cannot be opened,
// written or closed; encoder failures propagate.
bool write_png(const Image<unsigned char>& image, const std::string& path);

}  // namespace base
