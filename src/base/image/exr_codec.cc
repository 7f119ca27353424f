/*
 * Splits interleaved float pixels into three separate planes, describes them to tinyexr and hands
 * the encoded buffer to the caller. The image and header structs only point at local arrays and
 * vectors, so these must stay alive until SaveEXRImageToMemory returns. Plane pointers, channel
 * names and both pixel type arrays are matched by index.
 */
#include "base/image/exr_codec.h"

#include <tinyexr.h>

#include <cstring>
#include <vector>

#include "base/check_exception.h"

namespace base {

void EXRCodec::compress(const Image<float>& image, uint8_t** bytes,
                        uint64_t* size) {
  // The split reads three samples of every pixel.
  BASE_CHECK(image.channels() >= 3);
  BASE_CHECK(image.data() != nullptr);

  const int width = image.width();
  const int height = image.height();
  // Both factors are widened before multiplying, so a large image does not overflow int.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<float> planes[3];  // R, G, B
  for (std::vector<float>& plane : planes) plane.resize(pixels);
  for (int y = 0; y < height; ++y) {
    // The stride counts floats, not bytes; the planes are packed, without any row padding.
    const float* row = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) planes[c][at] = row[x * image.channels() + c];
    }
  }

  // The channel list is stored sorted by name, so the planes go B, G, R.
  float* plane_pointers[3] = {planes[2].data(), planes[1].data(), planes[0].data()};
  EXRImage exr_image;
  InitEXRImage(&exr_image);
  exr_image.images = reinterpret_cast<unsigned char**>(plane_pointers);
  exr_image.width = width;
  exr_image.height = height;
  exr_image.num_channels = 3;

  EXRChannelInfo channels[3];
  std::memset(channels, 0, sizeof(channels));
  const char* names[3] = {"B", "G", "R"};
  for (int c = 0; c < 3; ++c) std::strcpy(channels[c].name, names[c]);
  int pixel_types[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT,
                        TINYEXR_PIXELTYPE_FLOAT};
  // The planes are float in memory and become half while saving, so finite values beyond about
  // 65504 cannot be kept.
  int requested_pixel_types[3] = {TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF,
                                  TINYEXR_PIXELTYPE_HALF};
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = 3;
  header.channels = channels;
  header.pixel_types = pixel_types;
  header.requested_pixel_types = requested_pixel_types;
  header.compression_type = TINYEXR_COMPRESSIONTYPE_NONE;

  unsigned char* memory = nullptr;
  const char* err = nullptr;
  const size_t written = SaveEXRImageToMemory(&exr_image, &header, &memory, &err);
  // The message is allocated by tinyexr and freed here unread; a failure shows only as a size of
  // 0.
  if (err != nullptr) FreeEXRErrorMessage(err);
  *size = written;
  if (written != 0) *bytes = memory;
}

}  // namespace base
