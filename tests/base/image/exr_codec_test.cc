/*
 * Encodes float images with known samples and decodes the bytes with tinyexr to see what was
 * stored. One helper builds the image and another encodes it and copies the result into a vector,
 * which the first two tests then parse or load. The last test calls the encoder directly, because
 * it has to look at the output pointer after the exception.
 */
#include "base/image/exr_codec.h"

#include <gtest/gtest.h>
#include <tinyexr.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/check_exception.h"

namespace base {
namespace {

// Values that half floats hold exactly.
float value(int x, int y, int c) { return 0.25f * static_cast<float>(x + 2 * y) + 8.0f * c; }

Image<float> float_image(int width, int height, ImageFormat format, int alignment) {
  Image<float> image(width, height, format, alignment);
  // The row padding holds NaN: nothing of it may reach the file.
  for (size_t i = 0; i < image.bytes() / sizeof(float); ++i)
    image.data()[i] = std::numeric_limits<float>::quiet_NaN();
  // Written after the NaN fill, so that only the padding keeps NaN. Channel c starts at 8c and the
  // 0.25 steps stay below 8 for these sizes, so swapped channels show up: x 5, y 3, channel 1
  // holds 2.75 + 8 = 10.75.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < image.channels(); ++c)
        image.data()[y * image.stride() + x * image.channels() + c] = c == 3 ? 0.125f : value(x, y, c);
  return image;
}

std::vector<unsigned char> compress(const Image<float>& image) {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  EXRCodec::compress(image, &bytes, &size);
  std::vector<unsigned char> file(bytes, bytes + size);
  // The encoder's buffer is released with free, so it has to come from malloc.
  std::free(bytes);
  return file;
}

TEST(EXRCodecTest, WritesBGRHalfChannelsUncompressed) {
  const std::vector<unsigned char> file = compress(float_image(5, 3, kImageFormatRGB, 256));
  ASSERT_FALSE(file.empty());
  EXRVersion version;
  ASSERT_EQ(ParseEXRVersionFromMemory(&version, file.data(), file.size()), TINYEXR_SUCCESS);
  EXRHeader header;
  InitEXRHeader(&header);
  const char* err = nullptr;
  ASSERT_EQ(ParseEXRHeaderFromMemory(&header, &version, file.data(), file.size(), &err), TINYEXR_SUCCESS);
  EXPECT_FALSE(header.tiled);
  EXPECT_EQ(header.compression_type, TINYEXR_COMPRESSIONTYPE_NONE);
  ASSERT_EQ(header.num_channels, 3);
  // EXR sorts its channel list by name, so RGB input is stored in the order B, G, R.
  const char* names[3] = {"B", "G", "R"};
  for (int c = 0; c < 3; ++c) {
    EXPECT_STREQ(header.channels[c].name, names[c]);
    EXPECT_EQ(header.pixel_types[c], TINYEXR_PIXELTYPE_HALF);
  }
  FreeEXRHeader(&header);
}

TEST(EXRCodecTest, RoundTripsTheFirstThreeChannels) {
  for (ImageFormat format : {kImageFormatRGB, kImageFormatRGBA}) {
    SCOPED_TRACE(format);
    const std::vector<unsigned char> file = compress(float_image(6, 4, format, 4));
    float* rgba = nullptr;
    int width = 0, height = 0;
    const char* err = nullptr;
    ASSERT_EQ(LoadEXRFromMemory(&rgba, &width, &height, file.data(), file.size(), &err), TINYEXR_SUCCESS);
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 4);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // NaN is unequal to every number, so padding that leaked into the pixels is counted here
        // too.
        for (int c = 0; c < 3; ++c) wrong += rgba[(y * width + x) * 4 + c] != value(x, y, c);
        // The loader fills in 1 for a missing alpha; 0.125 would mean that the fourth channel was
        // stored.
        wrong += rgba[(y * width + x) * 4 + 3] != 1.0f;  // no alpha was written
      }
    EXPECT_EQ(wrong, 0);
    std::free(rgba);
  }
}

TEST(EXRCodecTest, RefusesImagesWithFewerThanThreeChannels) {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  try {
    EXRCodec::compress(float_image(4, 4, kImageFormatGrayscale, 1), &bytes, &size);
    ADD_FAILURE() << "no exception";
  } catch (const CheckException& e) {
    EXPECT_NE(std::string(e.what()).find("image.channels() >= 3"), std::string::npos) << e.what();
  }
  // The refusal has to come before any buffer is handed out, or the caller would own memory after
  // an exception.
  EXPECT_EQ(bytes, nullptr);
}

}  // namespace
}  // namespace base
