/*
 * Tests of decoding with JPEGXLCodec. Input comes from two builders: jxl_file drives the libjxl
 * encoder to write small lossless files whose samples follow a formula, and jxl_header packs a
 * bare header bit by bit, so that huge sizes can be declared without encoding a picture. Lossless
 * coding keeps each sample, so decoded pixels are compared for exact equality. The failure tests
 * depend on the order of the codec's checks: the requested format, then the declared size, then
 * the pixel data.
 */
#include "base/image/jpegxl_codec.h"

#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "image_test_util.h"

namespace base {
namespace {

using image_test::at;
using image_test::bytes;

// Channels are 64 apart, so a swapped one shows: pixel (1, 1) has 48, 112, 176 and 240.
int sample(int x, int y, int c) { return (x * 37 + y * 11 + c * 64) & 0xff; }

// A lossless 8-bit sRGB file of `channels` interleaved channels: 1 grey,
// 2 grey and alpha, 3 RGB, 4 RGB and alpha.
std::string jxl_file(int width, int height, int channels) {
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  JxlBasicInfo info;
  // Must come before the assignments below, as it overwrites the whole struct with defaults.
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.bits_per_sample = 8;
  info.num_color_channels = channels >= 3 ? 3 : 1;
  // libjxl counts alpha as an extra channel, not as colour: 4 channels are 3 colour and 1 extra, 2
  // are 1 and 1.
  const bool alpha = channels == 2 || channels == 4;
  info.num_extra_channels = alpha ? 1 : 0;
  info.alpha_bits = alpha ? 8 : 0;
  // Lossless coding needs this. Otherwise the encoder goes through its XYB colour space and the
  // samples would not come back exactly.
  info.uses_original_profile = JXL_TRUE;
  EXPECT_EQ(JxlEncoderSetBasicInfo(encoder.get(), &info), JXL_ENC_SUCCESS);
  JxlColorEncoding color;
  JxlColorEncodingSetToSRGB(&color, channels < 3);
  EXPECT_EQ(JxlEncoderSetColorEncoding(encoder.get(), &color), JXL_ENC_SUCCESS);
  // The settings belong to the encoder and are freed with it.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  EXPECT_EQ(JxlEncoderSetFrameLossless(settings, JXL_TRUE), JXL_ENC_SUCCESS);

  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) pixels.push_back(static_cast<uint8_t>(sample(x, y, c)));
  // The final 0 is the row alignment: rows follow each other without padding, as the loop above
  // lays them out.
  const JxlPixelFormat format{static_cast<uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()), JXL_ENC_SUCCESS);
  // Tells the encoder that no more frames follow, which it must know before it can finish the
  // output.
  JxlEncoderCloseInput(encoder.get());

  std::string out(4096, '\0');
  size_t used = 0;
  for (;;) {
    // Worked out again on each turn, because the resize below may move the string's storage.
    uint8_t* next = reinterpret_cast<uint8_t*>(out.data()) + used;
    size_t avail = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &avail);
    // The call moves next past the bytes it wrote, so its distance from the start is the new
    // total.
    used = static_cast<size_t>(next - reinterpret_cast<uint8_t*>(out.data()));
    if (status != JXL_ENC_NEED_MORE_OUTPUT) {
      EXPECT_EQ(status, JXL_ENC_SUCCESS);
      break;
    }
    out.resize(out.size() * 2);
  }
  // Drops the unused tail, so that size() is the coded length; the test that cuts a file in half
  // relies on it.
  out.resize(used);
  return out;
}

Image<unsigned char> decode(const std::string& file, ImageFormat format, int alignment) {
  return JPEGXLCodec::decompress(bytes(file), file.size(), format, alignment);
}

TEST(JPEGXLCodecTest, DecodesIntoTheImageRowsAtAnyAlignment) {
  const struct {
    int channels;
    ImageFormat format;
    int alignment;
    // Seven RGB pixels are 21 bytes, which alignment 1 keeps and 256 pads to 256. Seven pixels of
    // four channels are 28 bytes, which fit alignment 4 and become 32 at 16.
    int stride;
    std::vector<int> source_channel;  // output channel c holds file channel [c]
  } cases[] = {
      {3, kImageFormatRGB, 1, 7 * 3, {0, 1, 2}},
      {3, kImageFormatRGB, 256, 256, {0, 1, 2}},
      {4, kImageFormatRGBA, 4, 28, {0, 1, 2, 3}},
      // The library has no BGRA: R and B are swapped after decoding.
      {4, kImageFormatBGRA, 16, 32, {2, 1, 0, 3}},
      {1, kImageFormatGrayscale, 1, 7, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " alignment " << c.alignment);
    const Image<unsigned char> image = decode(jxl_file(7, 5, c.channels), c.format, c.alignment);
    EXPECT_EQ(image.format(), c.format);
    EXPECT_EQ(image.width(), 7);
    EXPECT_EQ(image.height(), 5);
    EXPECT_EQ(image.stride(), c.stride);
    if (c.alignment == 1) {
      EXPECT_EQ(image.bytes(), size_t(7) * 5 * c.channels);
    }
    // Mismatches are counted and checked once, so a bad decode gives one failure instead of one
    // for each sample.
    int wrong = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        for (int ch = 0; ch < image.channels(); ++ch)
          wrong += at(image, x, y, ch) != sample(x, y, c.source_channel[ch]);
    EXPECT_EQ(wrong, 0);
  }
}

// Grey, grey and alpha, RGB and RGBA files, each decoded to every format.
TEST(JPEGXLCodecTest, DecodesEveryKindOfFileToEveryFormat) {
  const int w = 6, h = 4;
  for (int channels = 1; channels <= 4; ++channels) {
    const std::string file = jxl_file(w, h, channels);
    for (ImageFormat format : {kImageFormatGrayscale, kImageFormatRGB, kImageFormatRGBA, kImageFormatBGRA}) {
      SCOPED_TRACE(testing::Message() << channels << " channels to " << format);
      std::vector<unsigned char> expected;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool colour = channels >= 3;
          // In a grey file the one colour channel stands for R, G and B.
          const int r = sample(x, y, 0);
          const int g = sample(x, y, colour ? 1 : 0);
          const int b = sample(x, y, colour ? 2 : 0);
          // Alpha is the last channel, index 1 or 3. Files without it must decode as opaque.
          const int a = channels == 2 || channels == 4 ? sample(x, y, channels - 1) : 255;
          const std::vector<int> pixel = image_test::expected_pixel(format, r, g, b, a);
          expected.insert(expected.end(), pixel.begin(), pixel.end());
        }
      Image<unsigned char> image;
      try {
        image = decode(file, format, 4);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        // Goes on with the next format, so one failing pair does not hide the others.
        continue;
      }
      EXPECT_EQ(image.format(), format);
      EXPECT_EQ(image_test::samples(image), expected);
    }
  }
}

// A bare codestream that ends after its headers: the signature, a size
// header declaring `width` x `height` and default image metadata.
std::string jxl_header(uint32_t width, uint32_t height) {
  std::string out;
  int used = 0;  // bits of the last byte in use
  // Writes the lowest bit of value first and fills each byte from its lowest bit up; a new byte
  // starts whenever used is back at 0.
  auto put = [&](uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, used = (used + 1) % 8) {
      if (used == 0) out.push_back('\0');
      out.back() = static_cast<char>(out.back() | ((value >> i) & 1) << used);
    }
  };
  // A side: a 2-bit selector, then side - 1 in 9, 13, 18 or 30 bits.
  auto side = [&](uint32_t value) {
    const int widths[] = {9, 13, 18, 30};
    // Takes the narrowest field that holds side - 1. For 16384 that is 16383, too large for 13
    // bits, so selector 2 and 18 bits; for 2^28 + 1 it is selector 3 and 30 bits. A side of 0
    // would wrap around, fit no field and write nothing.
    for (uint32_t selector = 0; selector < 4; ++selector)
      if (value - 1 < (uint32_t{1} << widths[selector])) {
        put(selector, 2);
        put(value - 1, widths[selector]);
        return;
      }
  };
  put(0xFF, 8);
  put(0x0A, 8);
  put(0, 1);  // not a small size
  // The format puts the height first, the reverse of the parameter order.
  side(height);
  put(0, 3);  // no aspect ratio: the width follows
  side(width);
  put(1, 1);  // all-default image metadata
  return out;
}

// The size is judged from the header, before any pixel is allocated: a
// picture of the pixel limit goes on (and then lacks its data), one over it
// is refused.
TEST(JPEGXLCodecTest, RefusesDeclaredSizesOverThePixelLimit) {
  // 16384 * 16384 = 268435456 is the limit itself. The missing data raises CheckException, while a
  // size refusal is a std::runtime_error, and that difference in type shows which check was
  // reached.
  EXPECT_THROW(decode(jxl_header(16384, 16384), kImageFormatRGB, 1), CheckException);
  const struct {
    uint32_t width;
    uint32_t height;
    const char* message;
  } cases[] = {
      {16385, 16384, "JPEGXLCodec: Image too large (16385 x 16384 pixels, at most 268435456)"},
      {(1u << 28) + 1, 1, "JPEGXLCodec: Image too large (268435457 x 1 pixels, at most 268435456)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      decode(jxl_header(c.width, c.height), kImageFormatRGB, 1);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    } catch (const CheckException& e) {
      // Arriving here means that the size was let through and decoding failed later.
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(JPEGXLCodecTest, FormatsWithoutChannelCountFailBeforeDecoding) {
  // Not even a JPEG XL file: the format check comes first.
  const std::string junk = "junk";
  for (ImageFormat format : {kImageFormatNative, kImageFormatNone}) {
    try {
      decode(junk, format, 1);
      ADD_FAILURE() << "no exception";
    } catch (const CheckException& e) {
      // The text has to be checked, because bad input data raises CheckException too, with another
      // message.
      EXPECT_NE(std::string(e.what()).find("Unsupported format"), std::string::npos) << e.what();
    }
  }
}

TEST(JPEGXLCodecTest, CorruptOrTruncatedInputFailsTheStatusCheck) {
  const std::string file = jxl_file(16, 16, 3);
  std::string damaged = file;
  // Flipping the second byte breaks the file signature.
  damaged[1] = static_cast<char>(damaged[1] ^ 0xff);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"signature", damaged}, {"cut", file.substr(0, file.size() / 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    try {
      JPEGXLCodec::decompress(exact.data(), exact.size(), kImageFormatRGB, 1);
      ADD_FAILURE() << "no exception";
    } catch (const CheckException& e) {
      EXPECT_NE(std::string(e.what()).find("Unhandled status code"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace base
