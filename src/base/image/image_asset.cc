/*
 * Picks the decoder from the extension string alone, without looking at the asset's bytes; the
 * chosen codec receives the data, its length and the requested alignment, and its result is
 * returned as it is.
 */
#include "base/image/image_asset.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/image/dng_codec.h"
#include "base/image/jpeg_codec.h"
#include "base/logging.h"
#include "base/image/png_codec.h"

namespace base {

Image<unsigned char> decode_image_asset(const Asset& asset,
                                        const std::string& extension,
                                        ImageFormat format, int alignment) {
  // The comparison is case-sensitive and includes the dot: ".PNG" and "png" both end in the
  // exception.
  if (extension == ".png")
    return PNGCodec::decompress(asset.data, asset.length, format, alignment);
  if (extension == ".jpeg" || extension == ".jpg")
    return JPEGCodec::decompress(asset.data, asset.length, format, alignment);
  const std::string message = fmt::format("Unsupported image format \"{}\"", extension);
  LOG(ERROR) << message;
  throw std::runtime_error(message);
}

RawImage<unsigned short> decode_raw_image_asset(const Asset& asset,
                                                const std::string& extension,
                                                int alignment) {
  if (extension == ".dng")
    return DNGCodec::decompress(asset.data, asset.length, alignment);
  // Reached for ".png" too, since ordinary pictures go through decode_image_asset.
  const std::string message = fmt::format("Unsupported HDR image format \"{}\"", extension);
  LOG(ERROR) << message;
  throw std::runtime_error(message);
}

}  // namespace base
