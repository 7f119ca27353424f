/*
 * Reads a whole photo file into memory, decodes it to four-byte RGBA pixels and copies the
 * requested rectangle out of it row by row, throwing instead of returning a partial result.
 */
#include "datagen/textures/photo_crops.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "base/image/jpeg_codec.h"
#include "base/image/png_codec.h"

namespace datagen {

base::Image<unsigned char> crop_photo(const std::string& path, int x, int y, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad() || file.empty()) throw std::runtime_error("crop_photo: cannot read " + path);
  static constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size test comes first so that memcmp does not read past the end of a file shorter than the
  // signature.
  const bool png = file.size() >= 8 && std::memcmp(file.data(), kPNGSignature, 8) == 0;
  const auto photo = png ? base::PNGCodec::decompress(file.data(), file.size(), base::kImageFormatRGBA, 1)
                         : base::JPEGCodec::decompress(file.data(), file.size(), base::kImageFormatRGBA, 1);
  // Compared in 64 bits: x + width must not wrap for a caller's large values.
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || int64_t{x} + width > photo.width() ||
      int64_t{y} + height > photo.height())
    throw std::runtime_error("crop_photo: area outside " + path);
  base::Image<unsigned char> crop(width, height, base::kImageFormatRGBA, 1);
  // The rows are copied one at a time because the two images have different strides. With x = 10
  // and y = 5, row 2 is read from photo row 7, starting at byte 40.
  for (int row = 0; row < height; ++row)
    std::memcpy(crop.data() + static_cast<size_t>(row) * crop.stride(),
                photo.data() + static_cast<size_t>(y + row) * photo.stride() + static_cast<size_t>(x) * 4,
                static_cast<size_t>(width) * 4);
  return crop;
}

}  // namespace datagen
