// Raw camera files (DNG) in memory to 16-bit sensor images.
#pragma once

#include <cstdint>

#include "base/image/raw_image.h"

namespace base {

class DNGCodec {
 public:
  // Decodes the full-resolution record (the first with NewSubFileType 0,
  // else the first record), uncompressed or lossless-JPEG compressed, into
  // a one-channel RGBG mosaic with rows `alignment` samples apart. White
  // balance is 1 / as-shot neutral; the colour matrix is the
  // camera-to-linear-sRGB matrix made from the first D65 colour matrix found
  // in any record (illuminant 1 before 2); levels are the first black and
  // white levels.
  // The reader's warnings are logged at WARNING, its errors at ERROR. Every
  // refusal is a base::CheckException with its condition, among them: the
  // load failed ("ret"; truncated or corrupt compressed data among the
  // causes); no record; any other compression ("unsupported DNG compression
  // N", N the tag's value); a sample layout other than one unsigned 16-bit
  // sample per pixel (8-bit files included); decoded data shorter than the
  // image; no D65 matrix; a matrix row summing to 0 or a singular matrix; a
  // mosaic other than the 2x2 pattern blue, green / green, red; a zero
  // as-shot neutral component; more than 4 GiB of input.
  static RawImage<unsigned short> decompress(const uint8_t* data,
                                             uint64_t length, int alignment);
};

}  // namespace base
