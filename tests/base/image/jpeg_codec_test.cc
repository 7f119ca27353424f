/*
 * Tests of JPEGCodec that build their pictures from formulas, compress them in memory and check
 * the pixels, the size or the exception that decompressing gives. The helpers encode and decode
 * keep the coded bytes in a std::string, so a test can cut or patch them between the two steps.
 * Headers that do not match their data are made by changing bytes in the frame header of a valid
 * file. Pixel checks reduce an image to its largest difference from a formula: zero where two
 * decodes of one file are compared, a small tolerance where JPEG loss comes in.
 */
#include "base/image/jpeg_codec.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "image_test_util.h"

namespace base {
namespace {

using image_test::at;
using image_test::bytes;
using image_test::make_image;

// The codec hands over a buffer that the caller owns and releases with free, so the bytes are
// copied out first.
std::string encode(const Image<unsigned char>& image, int quality = 70) {
  uint8_t* jpeg = nullptr;
  uint64_t size = 0;
  JPEGCodec::compress(image, &jpeg, &size, quality);
  // Built from pointer and size, because coded data may hold zero bytes.
  std::string file(reinterpret_cast<char*>(jpeg), size);
  std::free(jpeg);
  return file;
}

Image<unsigned char> decode(const std::string& file, ImageFormat format, int alignment = 1) {
  return JPEGCodec::decompress(bytes(file), file.size(), format, alignment);
}

// The component count of the frame header (SOF0).
int components(const std::string& file) {
  // After FF C0 come two length bytes, one precision byte, and two bytes each for height and
  // width, which puts the component count 9 bytes after the FF. The loop bound keeps that read
  // inside the file.
  for (size_t i = 0; i + 9 < file.size(); ++i)
    if (static_cast<uint8_t>(file[i]) == 0xFF && static_cast<uint8_t>(file[i + 1]) == 0xC0)
      return static_cast<uint8_t>(file[i + 9]);
  // No real count is -1, so a file without this header fails the caller's comparison.
  return -1;
}

// `file` with the frame header (SOF0) declaring `width` x `height`.
std::string with_size(std::string file, int width, int height) {
  for (size_t i = 0; i + 9 < file.size(); ++i)
    if (static_cast<uint8_t>(file[i]) == 0xFF && static_cast<uint8_t>(file[i + 1]) == 0xC0) {
      // Height comes before width, each with its high byte first: 29778 is stored as 0x74 0x52.
      // Bits above the lower 16 are lost.
      file[i + 5] = static_cast<char>(height >> 8);
      file[i + 6] = static_cast<char>(height);
      file[i + 7] = static_cast<char>(width >> 8);
      file[i + 8] = static_cast<char>(width);
      break;
    }
  return file;
}

// A smooth picture that survives JPEG almost unchanged.
int smooth(int x, int y, int c) { return 40 + x * 2 + y + c * 60; }

// The value function is asked about every channel, alpha included, so it must also answer for
// channel 3 where the format has one. An image without pixels gives 0.
int max_difference(const Image<unsigned char>& image, const std::function<int(int, int, int)>& value) {
  int worst = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < image.channels(); ++c)
        worst = std::max(worst, std::abs(at(image, x, y, c) - value(x, y, c)));
  return worst;
}

// The RGB decode serves as the reference for the other layouts. Since all of them come from the
// same file, the JPEG loss is the same on both sides and the match can be required to be exact.
TEST(JPEGCodecTest, DecodesIntoEveryRequestedLayout) {
  const std::string file = encode(make_image(40, 24, kImageFormatRGB, 1, smooth), 95);
  // A row is 40 * 3 = 120 bytes, which alignment 256 pads to a stride of 256.
  const Image<unsigned char> rgb = decode(file, kImageFormatRGB, 256);
  EXPECT_EQ(rgb.stride(), 256);

  const struct {
    ImageFormat request;
    ImageFormat format;
    std::vector<int> from_rgb;  // output channel c copies RGB channel from_rgb[c]; -1 is 255
  } cases[] = {{kImageFormatNative, kImageFormatRGB, {0, 1, 2}},
               {kImageFormatRGBA, kImageFormatRGBA, {0, 1, 2, -1}},
               {kImageFormatBGRA, kImageFormatBGRA, {2, 1, 0, -1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Image<unsigned char> image = decode(file, c.request, 4);
    EXPECT_EQ(image.format(), c.format);
    // An ASSERT, because the lambda below indexes from_rgb by channel and would read past its end
    // if the image had more channels.
    ASSERT_EQ(image.channels(), static_cast<int>(c.from_rgb.size()));
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 24);
    EXPECT_EQ(max_difference(image, [&](int x, int y, int ch) {
                return c.from_rgb[ch] < 0 ? 255 : at(rgb, x, y, c.from_rgb[ch]);
              }),
              0);
  }

  const Image<unsigned char> grey = decode(file, kImageFormatGrayscale);
  // The weighted sum is in 15-bit fixed point and the shift truncates: pure red gives 9798 * 255
  // >> 15 = 76.
  EXPECT_EQ(max_difference(grey, [&](int x, int y, int) {
              return int((9798u * at(rgb, x, y, 0) + 19235u * at(rgb, x, y, 1) +
                          3735u * at(rgb, x, y, 2)) >> 15);
            }),
            0);
  EXPECT_THROW(decode(file, kImageFormatNone), CheckException);
}

TEST(JPEGCodecTest, GreyFileDecodesToItsOwnSamples) {
  const std::string file =
      encode(make_image(16, 16, kImageFormatGrayscale, 1, [](int x, int y, int) { return x * 15 + y; }));
  // One component shows that the file itself is grey, so the decodes below start from grey samples
  // and not from converted colour.
  EXPECT_EQ(components(file), 1);
  const Image<unsigned char> rgb = decode(file, kImageFormatRGB);
  const Image<unsigned char> grey = decode(file, kImageFormatGrayscale);
  // R = G = B, and the weights sum to 32768.
  EXPECT_EQ(max_difference(grey, [&](int x, int y, int) { return at(rgb, x, y, 1); }), 0);
  EXPECT_EQ(max_difference(rgb, [&](int x, int y, int) { return at(rgb, x, y, 0); }), 0);
}

// A mix-up of RGBA and BGRA would swap channels 0 and 2, which differ by 120 in the source and so
// land far outside the tolerance.
TEST(JPEGCodecTest, EncodesEachLayoutWithItsOwnChannelOrder) {
  const struct {
    ImageFormat format;
    int components;
  } cases[] = {{kImageFormatGrayscale, 1},
               {kImageFormatRGB, 3},
               {kImageFormatRGBA, 3},
               {kImageFormatBGRA, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // At this size the colour samples peak at 40 + 62 + 15 + 120 = 237, so none passes 255.
    const Image<unsigned char> image = make_image(32, 16, c.format, 256, smooth);
    const std::string file = encode(image, 95);
    EXPECT_EQ(components(file), c.components);
    // Decoded in the same layout the colours come back (alpha is not coded).
    const Image<unsigned char> back = decode(file, c.format);
    EXPECT_LE(max_difference(back, [&](int x, int y, int ch) { return ch == 3 ? 255 : smooth(x, y, ch); }), 6);
  }
}

TEST(JPEGCodecTest, FileCutShortDecodesToTheHeaderSize) {
  std::mt19937 random(3);
  // Large enough that the cut falls among the coded rows, not the tables.
  const std::string file = encode(make_image(256, 192, kImageFormatRGB, 1, [&](int x, int y, int c) {
    return (x + y + c * 60 + static_cast<int>(random() % 9)) & 0xff;
  }));
  // The first cut drops about two fifths of the file; the second removes only the two-byte end
  // marker.
  for (size_t keep : {file.size() * 3 / 5, file.size() - 2}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(keep));
    const Image<unsigned char> image = JPEGCodec::decompress(cut.data(), cut.size(), kImageFormatRGB, 1);
    EXPECT_EQ(image.width(), 256);
    EXPECT_EQ(image.height(), 192);
  }
}

// Fatal library errors become exceptions; the process goes on.
TEST(JPEGCodecTest, CorruptInputThrowsInsteadOfExiting) {
  const std::string file = encode(make_image(16, 16, kImageFormatRGB, 1, smooth));
  std::string bad_frame = file;
  // The SOF0 precision byte: 8-bit samples are all the library reads.
  for (size_t i = 0; i + 4 < bad_frame.size(); ++i)
    if (static_cast<uint8_t>(bad_frame[i]) == 0xFF && static_cast<uint8_t>(bad_frame[i + 1]) == 0xC0) {
      // Four bytes after the FF, behind the marker and the two length bytes. The rest of the file
      // stays as it was.
      bad_frame[i + 4] = 12;
      break;
    }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a JPEG", "GIF89a, clearly not a JPEG stream"},
      {"header only", file.substr(0, 20)},
      {"bad frame header", bad_frame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the empty case data() may be null, so decompress has to cope with that and a size of 0.
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    try {
      JPEGCodec::decompress(exact.data(), exact.size(), kImageFormatRGB, 1);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix check.
      EXPECT_EQ(std::string(e.what()).rfind("JPEGCodec: ", 0), 0u) << e.what();
    }
  }
}

// A short file may not declare a huge frame: the library would make up every
// missing row. Refused are pictures over the pixel limit and Huffman-coded
// files with more than 512 pixels per input byte.
TEST(JPEGCodecTest, RefusesDeclaredSizesBeyondTheLimitOrTheInput) {
  const std::string small = encode(make_image(16, 16, kImageFormatRGB, 1, smooth));
  // Patching the header keeps the length, so 512 x length pixels sit exactly on the ratio limit
  // and one more row goes over it.
  const int length = static_cast<int>(small.size());
  const struct {
    const char* name;
    std::string file;
    const char* refusal;  // null: decodes to the declared size
  } cases[] = {
      {"over the pixel limit", with_size(small, 20051, 29778),
       "JPEGCodec: Image too large (20051 x 29778 pixels, at most 268435456)"},
      {"one row over 512 pixels per byte", with_size(small, 512, length + 1), "cannot be coded in"},
      {"512 pixels per byte", with_size(small, 512, length), nullptr},
      {"a flat picture, as compressible as any",
       encode(make_image(1024, 1024, kImageFormatGrayscale, 1, [](int, int, int) { return 77; })),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> exact(c.file.begin(), c.file.end());
    try {
      const Image<unsigned char> image =
          JPEGCodec::decompress(exact.data(), exact.size(), kImageFormatRGB, 1);
      EXPECT_EQ(c.refusal, nullptr) << "decoded " << image.width() << " x " << image.height();
    } catch (const std::runtime_error& e) {
      // An ASSERT, because find below must not be given a null pointer.
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

TEST(JPEGCodecTest, OutputOutgrowingTheFirstBufferIsMovedIntact) {
  // 200 x 200 RGB: the first buffer is the 64 KiB minimum (120000 / 10 is
  // less); noise at quality 100 needs more.
  std::mt19937 random(11);
  const Image<unsigned char> noise = make_image(
      200, 200, kImageFormatRGB, 1, [&](int, int, int) { return static_cast<int>(random() & 0xff); });
  uint8_t* jpeg = nullptr;
  uint64_t size = 0;
  JPEGCodec::compress(noise, &jpeg, &size, 100);
  EXPECT_GT(size, 65536u);
  // The usable size shows the capacity and not the coded length: growth at least doubled the first
  // 65536 bytes.
  EXPECT_GE(malloc_usable_size(jpeg), 131072u);
  const Image<unsigned char> back = JPEGCodec::decompress(jpeg, size, kImageFormatRGB, 1);
  std::free(jpeg);
  EXPECT_EQ(back.width(), 200);

  // 2000 x 2000 RGB starts with a tenth of the raw size.
  const Image<unsigned char> large = make_image(2000, 2000, kImageFormatRGB, 1, [](int, int, int) { return 0; });
  JPEGCodec::compress(large, &jpeg, &size, 70);
  // A black picture codes to far less than 2000 * 2000 * 3 / 10 = 1200000 bytes, so this capacity
  // comes from the first allocation.
  EXPECT_GE(malloc_usable_size(jpeg), 1200000u);
  std::free(jpeg);
}

}  // namespace
}  // namespace base
