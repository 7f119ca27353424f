/*
 * Tests of PNGCodec in both directions, and of write_png, which stores an encoded image on disk.
 * Many inputs are described as a PngLayout, with samples, palette and transparency, that png_file
 * turns into file bytes, so palettes, low bit depths and interlacing can be decoded as well.
 * Expected pixels come from literal tables, from formulas over x, y and channel, or from
 * model_pixel, which works out a layout's colours without the codec. The damage tests cut or alter
 * a valid file and expect std::runtime_error. The encoding tests look at the header, the buffer's
 * capacity and a round trip.
 */
#include "base/image/png_codec.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "image_test_util.h"

namespace base {
namespace {

using image_test::bytes;
using image_test::png_file;
using image_test::PngLayout;
using image_test::samples;

// Five pixels: red, green, blue, white and (10, 20, 30); alpha 7 * x + 1.
PngLayout five_pixels(int color_type) {
  const int rgb[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {10, 20, 30}};
  PngLayout layout = image_test::png_layout(5, 1, color_type);
  for (int x = 0; x < 5; ++x) {
    // The grey types do not use the colour table; their samples are 3, 43, 83, 123 and 163.
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
      layout.samples.push_back(static_cast<uint16_t>(40 * x + 3));
    else
      layout.samples.insert(layout.samples.end(), rgb[x], rgb[x] + 3);
    // The alphas are 1, 8, 15, 22 and 29. None is 0 or 255, so an alpha that was dropped or filled
    // in shows up.
    if (color_type & PNG_COLOR_MASK_ALPHA) layout.samples.push_back(static_cast<uint16_t>(7 * x + 1));
  }
  return layout;
}

Image<unsigned char> decode(const std::string& file, ImageFormat format, int alignment = 1) {
  return PNGCodec::decompress(bytes(file), file.size(), format, alignment);
}

TEST(PNGCodecTest, ConvertsEveryLayoutPairOfTheTable) {
  const struct {
    int color_type;
    ImageFormat target;
    ImageFormat format;
    // The grey values match (9798 R + 19235 G + 3735 B) >> 15, which truncates: pure green comes
    // to 149.7 and gives 149, and (10, 20, 30) gives 18. RGBA and RGB sources share the same
    // results, so alpha is dropped and not blended in.
    std::vector<unsigned char> pixels;
  } cases[] = {
      {PNG_COLOR_TYPE_RGBA, kImageFormatGrayscale, kImageFormatGrayscale, {76, 149, 29, 255, 18}},
      {PNG_COLOR_TYPE_RGB, kImageFormatGrayscale, kImageFormatGrayscale, {76, 149, 29, 255, 18}},
      {PNG_COLOR_TYPE_RGBA, kImageFormatRGB, kImageFormatRGB,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30}},
      {PNG_COLOR_TYPE_RGBA, kImageFormatBGRA, kImageFormatBGRA,
       {0, 0, 255, 1, 0, 255, 0, 8, 255, 0, 0, 15, 255, 255, 255, 22, 30, 20, 10, 29}},
      {PNG_COLOR_TYPE_RGB, kImageFormatRGBA, kImageFormatRGBA,
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 10, 20, 30, 255}},
      {PNG_COLOR_TYPE_GRAY, kImageFormatRGB, kImageFormatRGB,
       {3, 3, 3, 43, 43, 43, 83, 83, 83, 123, 123, 123, 163, 163, 163}},
      {PNG_COLOR_TYPE_GRAY, kImageFormatRGBA, kImageFormatRGBA,
       {3, 3, 3, 255, 43, 43, 43, 255, 83, 83, 83, 255, 123, 123, 123, 255, 163, 163, 163, 255}},
      // Native keeps the file's own layout; so does asking for it.
      {PNG_COLOR_TYPE_GRAY, kImageFormatNative, kImageFormatGrayscale, {3, 43, 83, 123, 163}},
      {PNG_COLOR_TYPE_RGB, kImageFormatNative, kImageFormatRGB,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30}},
      {PNG_COLOR_TYPE_RGBA, kImageFormatRGBA, kImageFormatRGBA,
       {255, 0, 0, 1, 0, 255, 0, 8, 0, 0, 255, 15, 255, 255, 255, 22, 10, 20, 30, 29}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour type " << c.color_type << " to " << c.target);
    const Image<unsigned char> image = decode(png_file(five_pixels(c.color_type)), c.target);
    EXPECT_EQ(image.format(), c.format);
    EXPECT_EQ(image.channels(), format_channels(c.format));
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(samples(image), c.pixels);
  }
}

// The 8-bit R, G, B and A that pixel (x, y) of `layout` stands for, worked
// out from the file's own samples, palette and transparency.
std::array<int, 4> model_pixel(const PngLayout& layout, int x, int y) {
  const int n = image_test::png_channels(layout.color_type);
  // Samples are interleaved and rows have no padding: in an RGB layout 7 pixels wide, pixel (2, 1)
  // starts at (1 * 7 + 2) * 3 = 27.
  const uint16_t* s = &layout.samples[(static_cast<size_t>(y) * layout.width + x) * n];
  const int top = (1 << layout.bit_depth) - 1;
  // A 16-bit sample keeps its high byte without rounding. Lower depths are stretched to the full
  // range: with 2 bits top is 3, so 1 becomes 85. At 8 bits the value stays as it is.
  auto to8 = [&](int v) { return layout.bit_depth == 16 ? v >> 8 : v * 255 / top; };
  std::array<int, 4> p{};
  switch (layout.color_type) {
    case PNG_COLOR_TYPE_PALETTE: {
      const png_color& c = layout.palette[s[0]];
      // The alpha list may be shorter than the palette, and entries past its end are opaque.
      // Palette pixels return here, since the colour key below applies only to grey and RGB.
      const bool listed = s[0] < layout.palette_alpha.size();
      return {c.red, c.green, c.blue, listed ? layout.palette_alpha[s[0]] : 255};
    }
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      p = {to8(s[0]), to8(s[0]), to8(s[0]), n == 2 ? to8(s[1]) : 255};
      break;
    default:
      p = {to8(s[0]), to8(s[1]), to8(s[2]), n == 4 ? to8(s[3]) : 255};
  }
  if (layout.transparent) {
    const png_color_16& t = *layout.transparent;
    // The key is compared with the raw samples, before the reduction to 8 bits. Two 16-bit colours
    // that share their high bytes but differ in the low ones are therefore not both transparent.
    const bool keyed = n == 1 ? s[0] == t.gray : s[0] == t.red && s[1] == t.green && s[2] == t.blue;
    if (keyed) p[3] = 0;
  }
  return p;
}

// Every colour type at every bit depth PNG allows, with and without
// transparency, decoded to every format: the pixels must be what the file
// stands for, and Native must keep colour and alpha when the file has them.
TEST(PNGCodecTest, DecodesEveryColourTypeAndDepthToEveryFormat) {
  const int w = 7, h = 3;
  auto file_of = [&](int color_type, int depth) {
    PngLayout layout = image_test::png_layout(w, h, color_type, depth);
    const int n = image_test::png_channels(color_type);
    // At most 16 palette entries, even where the depth allows more: 2 at 1 bit, 4 at 2 bits, 16 at
    // 4 and 8 bits.
    const int entries = std::min(16, 1 << depth);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c) {
          // A palette sample is an index and must stay below the entry count. At 16 bits both
          // bytes vary, so taking the wrong one shows. Other depths wrap at the largest value they
          // can hold.
          const int v = color_type == PNG_COLOR_TYPE_PALETTE ? (x + 2 * y) % entries
                        : depth == 16                        ? (x * 4099 + y * 257 + c * 97) & 0xffff
                                                             : (x * 37 + y * 11 + c * 64 + 5) % (1 << depth);
          layout.samples.push_back(static_cast<uint16_t>(v));
        }
    // The loop condition also tests the colour type, so other types get no palette. With i at most
    // 15 the last entry is (240, 60, 108), which fits in bytes.
    for (int i = 0; color_type == PNG_COLOR_TYPE_PALETTE && i < entries; ++i)
      layout.palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 13),
                                static_cast<png_byte>(i * 7 + 3)});
    return layout;
  };
  // tRNS keyed on the colour of pixel (1, 0), which is then transparent.
  auto keyed = [](PngLayout layout) {
    png_color_16 key{};
    const int n = image_test::png_channels(layout.color_type);
    // Each pixel has n samples, so index n is the first sample of the second pixel. Setting gray
    // and red alike lets one key serve both colour types; for grey, green and blue stay 0.
    key.gray = key.red = layout.samples[n];
    if (n == 3) {
      key.green = layout.samples[n + 1];
      key.blue = layout.samples[n + 2];
    }
    layout.transparent = key;
    return layout;
  };

  std::vector<std::pair<std::string, PngLayout>> files;
  const struct {
    int color_type;
    const char* name;
    std::vector<int> depths;
  } kinds[] = {{PNG_COLOR_TYPE_GRAY, "grey", {1, 2, 4, 8, 16}},
               {PNG_COLOR_TYPE_GRAY_ALPHA, "grey and alpha", {8, 16}},
               {PNG_COLOR_TYPE_RGB, "RGB", {8, 16}},
               {PNG_COLOR_TYPE_RGBA, "RGBA", {8, 16}},
               {PNG_COLOR_TYPE_PALETTE, "palette", {1, 2, 4, 8}}};
  for (const auto& kind : kinds)
    for (int depth : kind.depths) {
      const std::string name = std::string(kind.name) + " " + std::to_string(depth) + "-bit";
      files.emplace_back(name, file_of(kind.color_type, depth));
      if (kind.color_type == PNG_COLOR_TYPE_PALETTE) {
        PngLayout transparent = files.back().second;
        transparent.palette_alpha = std::vector<png_byte>{0, 128, 255, 7};
        // The alpha list must not be longer than the palette, so a 1-bit file keeps only {0, 128}.
        // With 16 entries, twelve have no listed alpha and must decode as opaque.
        transparent.palette_alpha.resize(std::min<size_t>(4, transparent.palette.size()));
        files.emplace_back(name + " with tRNS", transparent);
      } else if (!(kind.color_type & PNG_COLOR_MASK_ALPHA)) {
        // The keyed lambda takes its layout by value, so the new layout no longer depends on the
        // vector when emplace_back moves its storage.
        files.emplace_back(name + " with tRNS", keyed(files.back().second));
      }
    }

  for (const auto& [name, layout] : files) {
    const std::string file = png_file(layout);
    const bool alpha = (layout.color_type & PNG_COLOR_MASK_ALPHA) || !layout.palette_alpha.empty() ||
                       layout.transparent.has_value();
    const bool colour = layout.color_type & PNG_COLOR_MASK_COLOR;
    // Any kind of transparency makes Native RGBA, for grey files too, as there is no grey layout
    // with alpha among the formats here. A palette has the colour bit set and so becomes RGB when
    // it has no transparency.
    const ImageFormat native = alpha ? kImageFormatRGBA : colour ? kImageFormatRGB : kImageFormatGrayscale;
    for (ImageFormat request : {kImageFormatNative, kImageFormatGrayscale, kImageFormatRGB,
                                kImageFormatRGBA, kImageFormatBGRA}) {
      SCOPED_TRACE(testing::Message() << name << " to " << request);
      const ImageFormat format = request == kImageFormatNative ? native : request;
      std::vector<unsigned char> expected;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The model is evaluated from the layout and not from the coded file, so an error in
          // decoding cannot repeat itself in the expectation.
          const auto [r, g, b, a] = model_pixel(layout, x, y);
          const std::vector<int> pixel = image_test::expected_pixel(format, r, g, b, a);
          expected.insert(expected.end(), pixel.begin(), pixel.end());
        }
      Image<unsigned char> image;
      try {
        // Seven RGB pixels are 21 bytes, padded to 24 at this alignment. The expected list has no
        // padding, so samples has to leave it out.
        image = decode(file, request, 4);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(image.format(), format);
      EXPECT_EQ(samples(image), expected);
    }
  }
}

TEST(PNGCodecTest, RefusesATargetWithoutChannels) {
  // The file is valid, so the exception can come only from the requested format.
  EXPECT_THROW(decode(png_file(five_pixels(PNG_COLOR_TYPE_RGB)), kImageFormatNone), CheckException);
}

TEST(PNGCodecTest, RowsFollowTheRequestedAlignment) {
  PngLayout layout = image_test::png_layout(10, 3, PNG_COLOR_TYPE_RGB);
  // Each sample equals its own position, which makes the checks below easy to derive: pixel (9,
  // 2), channel 2 is (2 * 10 + 9) * 3 + 2 = 89, and pixel (0, 1), channel 0 is 1 * 10 * 3 = 30.
  for (int i = 0; i < 90; ++i) layout.samples.push_back(static_cast<uint16_t>(i));
  const std::string file = png_file(layout);
  for (ImageFormat target : {kImageFormatRGB, kImageFormatRGBA}) {
    const Image<unsigned char> image = decode(file, target, 256);
    // Rows of 30 bytes in RGB and of 40 in RGBA both pad to 256.
    EXPECT_EQ(image.stride(), 256);
    EXPECT_EQ(image_test::at(image, 9, 2, 2), 89);
    EXPECT_EQ(image_test::at(image, 0, 1, 0), 30);
  }
}

// Files whose samples are not one byte each come out as 8-bit pixels.
TEST(PNGCodecTest, DecodesPalettesLowAndHighBitDepthsAndInterlacing) {
  const int w = 11, h = 9;  // odd sizes exercise packing and Adam7 passes
  // The value function supplies raw samples at the file's own depth. A palette has to be set on
  // the layout afterwards.
  auto filled = [&](int color_type, int bit_depth, auto value) {
    PngLayout layout = image_test::png_layout(w, h, color_type, bit_depth);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < image_test::png_channels(color_type); ++c)
          layout.samples.push_back(static_cast<uint16_t>(value(x, y, c)));
    return layout;
  };
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}, {200, 100, 50}};

  struct Case {
    const char* name;
    PngLayout layout;
    ImageFormat target;
    // The 8-bit sample the decoded image must have at x, y and output channel.
    std::function<int(int, int, int)> expected;
  };
  std::vector<Case> cases;
  for (int depth : {1, 2, 4}) {
    // With 2 bits top is 3, so the samples 0, 1, 2 and 3 must come out as 0, 85, 170 and 255.
    const int top = (1 << depth) - 1;
    // The expected lambda captures by value, because it is called after this loop, when top no
    // longer exists.
    cases.push_back({"grey low depth",
                     filled(PNG_COLOR_TYPE_GRAY, depth, [=](int x, int y, int) { return (x + y) % (top + 1); }),
                     kImageFormatNative,
                     [=](int x, int y, int) { return (x + y) % (top + 1) * 255 / top; }});
  }
  PngLayout indexed = filled(PNG_COLOR_TYPE_PALETTE, 2, [](int x, int y, int) { return (x * y) % 4; });
  indexed.palette = palette;
  // This and the lambdas built on it hold references to locals, which have to stay alive and
  // unchanged until the loop over cases has run.
  auto palette_rgb = [&](int x, int y, int c) {
    const png_color& p = palette[(x * y) % 4];
    return c == 0 ? p.red : c == 1 ? p.green : p.blue;
  };
  cases.push_back({"palette", indexed, kImageFormatNative, palette_rgb});
  PngLayout transparent = indexed;
  // Index 0 is fully transparent, yet its colour (255, 0, 0) is still expected: alpha is not
  // multiplied into the colours.
  transparent.palette_alpha = {0, 255, 128, 7};
  cases.push_back({"palette with transparency", transparent, kImageFormatRGBA,
                   [&](int x, int y, int c) {
                     return c < 3 ? palette_rgb(x, y, c) : int(transparent.palette_alpha[(x * y) % 4]);
                   }});
  auto wide = [](int x, int y, int c) { return (x * 4099 + y * 257 + c * 97) & 0xffff; };
  // Truncation, not rounding: at (1, 0, 0) the sample is 4099 = 0x1003 and the result 0x10 = 16.
  auto high_byte = [&](int x, int y, int c) { return wide(x, y, c) >> 8; };
  cases.push_back({"16-bit RGB", filled(PNG_COLOR_TYPE_RGB, 16, wide), kImageFormatNative, high_byte});
  cases.push_back({"16-bit RGBA to RGB", filled(PNG_COLOR_TYPE_RGBA, 16, wide), kImageFormatRGB, high_byte});
  cases.push_back({"16-bit grey", filled(PNG_COLOR_TYPE_GRAY, 16, wide), kImageFormatGrayscale, high_byte});
  auto bytes_of = [](int x, int y, int c) { return (x * 31 + y * 7 + c * 101) & 0xff; };
  PngLayout interlaced = filled(PNG_COLOR_TYPE_RGB, 8, bytes_of);
  // The samples stay in plain row order. Interlacing changes only the order in which the file
  // stores pixels, so the same formula holds for the decoded image.
  interlaced.interlaced = true;
  cases.push_back({"interlaced, direct", interlaced, kImageFormatRGB, bytes_of});
  cases.push_back({"interlaced, converted", interlaced, kImageFormatRGBA,
                   [&](int x, int y, int c) { return c == 3 ? 255 : bytes_of(x, y, c); }});
  PngLayout interlaced_palette = indexed;
  interlaced_palette.interlaced = true;
  cases.push_back({"interlaced palette", interlaced_palette, kImageFormatRGB, palette_rgb});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image<unsigned char> image = decode(png_file(c.layout), c.target, 4);
    // Both sizes are ASSERTs, because the loops below read w x h pixels whatever size the image
    // has.
    ASSERT_EQ(image.width(), w);
    ASSERT_EQ(image.height(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < image.channels(); ++ch)
          wrong += image_test::at(image, x, y, ch) != c.expected(x, y, ch);
    EXPECT_EQ(wrong, 0);
  }
}

// Every cut and a few damaged bytes: an exception, never a crash or a read
// past the input (ASan watches the latter).
TEST(PNGCodecTest, CorruptOrTruncatedInputThrows) {
  PngLayout layout = image_test::png_layout(16, 16, PNG_COLOR_TYPE_RGB);
  for (int i = 0; i < 16 * 16 * 3; ++i) layout.samples.push_back(static_cast<uint16_t>(i * 7 & 0xff));
  const std::string file = png_file(layout);

  // Each length up to 64 is tried, which takes in the signature, the 25-byte header chunk and the
  // start of what follows; after that, every 17th. The full length is left out, as the whole file
  // is valid.
  for (size_t length = 0; length < file.size(); length += (length < 64 ? 1 : 17)) {
    SCOPED_TRACE(length);
    const std::string cut = file.substr(0, length);
    // A copy of exactly `length` bytes, so ASan sees any read past it.
    std::vector<uint8_t> exact(cut.begin(), cut.end());
    EXPECT_THROW(PNGCodec::decompress(exact.data(), exact.size(), kImageFormatRGB, 1),
                 std::runtime_error);
  }

  const struct {
    const char* name;
    // IHDR runs from byte 8 to byte 32: length, type, 13 bytes of data, then the CRC at 29 to 32.
    // The next chunk starts at 33 and its data at 41, so offset 45 falls inside that data.
    size_t offset;
  } damage[] = {{"signature", 1}, {"header CRC", 29}, {"compressed data", 45}};
  for (const auto& d : damage) {
    SCOPED_TRACE(d.name);
    std::string broken = file;
    // A xor with a non-zero value is certain to change the byte, whatever it was.
    broken[d.offset] = static_cast<char>(broken[d.offset] ^ 0x5a);
    try {
      decode(broken, kImageFormatRGB);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("PNGCodec: ", 0), 0u) << e.what();
    }
  }
}

// The most virtual memory this process has held (VmPeak), in bytes.
uint64_t peak_virtual_bytes() {
  // The kernel gives the figure in kB, hence the factor 1024. Seven characters, the label and its
  // colon, are cut off; stoull then skips the blanks and stops at the unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  ADD_FAILURE() << "no VmPeak";
  return 0;
}

// A small file whose ancillary chunk claims 1.7 GB: decoding fails at the
// end of the input with the usual error, having reserved nothing like the
// claimed length.
TEST(PNGCodecTest, ForgedChunkLengthReservesNoMemory) {
  PngLayout layout = image_test::png_layout(16, 16, PNG_COLOR_TYPE_RGB);
  for (int i = 0; i < 16 * 16 * 3; ++i) layout.samples.push_back(static_cast<uint16_t>(i & 0xff));
  const std::string file = png_file(layout);
  // The signature has 8 bytes. IHDR has 25: 4 for the length, 4 for the type, 13 of data and 4 for
  // the CRC.
  const size_t after_header = 8 + 25;   // signature and IHDR
  // IEND carries no data, so its length, type and CRC make up 12 bytes.
  const size_t before_end = file.size() - 12;  // IEND
  auto forged = [](const char* type) {
    // The length, high byte first: 107 * 2^24 + 37 = 1795162149. That is below the 2^31 - 1 that
    // PNG allows, so the number is not out of range in itself.
    std::string chunk = {0x6B, 0x00, 0x00, 0x25};
    chunk += type;
    // The explicit count keeps the zero byte after the keyword, which a plain C string would lose.
    // Only 608 bytes of data follow the type, and there is no CRC.
    chunk += std::string("Comment\0", 8) + std::string(600, 'x');
    return chunk;
  };
  const struct {
    const char* type;
    // PNG wants iCCP ahead of the image data, so it is placed right after the header.
    size_t offset;
  } cases[] = {{"tEXt", before_end}, {"zTXt", before_end}, {"iTXt", before_end},
               {"eXIf", before_end}, {"sPLT", before_end}, {"prVt", before_end},
               {"tEXt", after_header}, {"iCCP", after_header}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " at " << c.offset);
    // Everything behind the offset is dropped, so the input ends inside the forged chunk.
    const std::string bad = file.substr(0, c.offset) + forged(c.type);
    // Virtual size also counts memory that is reserved but never touched. The peak cannot fall, so
    // the subtraction below cannot wrap, and it shows only growth beyond what earlier work had
    // already reached.
    const uint64_t before = peak_virtual_bytes();
    try {
      decode(bad, kImageFormatRGB);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("PNGCodec: ", 0), 0u) << e.what();
    }
    EXPECT_LT(peak_virtual_bytes() - before, uint64_t{64} << 20);
  }
}

// The signature and header of a `width` x `height` RGB file, then the
// start of an image data chunk and nothing more.
std::string png_header(png_uint_32 width, png_uint_32 height) {
  std::string out;
  png_structp png = image_test::png_writer(&out);
  png_infop info = png_create_info_struct(png);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Writes the signature and the header chunk. No rows are written, so a picture of any size costs
  // only a few bytes.
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
  // The chunk announces 16 bytes of data and none follow. The count of 8 is needed because the
  // text starts with zero bytes.
  return out + std::string("\0\0\0\x10IDAT", 8);
}

// The size is judged from the header, before the image is built.
TEST(PNGCodecTest, RefusesPicturesOverThePixelLimit) {
  try {
    // 16385 * 16384 = 268451840 pixels, one column over the limit of 2^28.
    decode(png_header(16385, 16384), kImageFormatRGB);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PNGCodec: Image too large (16385 x 16384 pixels, at most 268435456)");
  }
}

TEST(PNGCodecTest, EncodesByChannelCountAndRoundTrips) {
  const struct {
    ImageFormat format;
    int color_type;
  } cases[] = {{kImageFormatGrayscale, PNG_COLOR_TYPE_GRAY},
               {kImageFormatRGB, PNG_COLOR_TYPE_RGB},
               {kImageFormatRGBA, PNG_COLOR_TYPE_RGBA},
               // The colour type follows the channel count, not the format.
               {kImageFormatBGRA, PNG_COLOR_TYPE_RGBA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Alignment 256 gives the source padded rows, which the encoder must leave out of the file:
    // even four channels fill only 13 * 4 = 52 bytes.
    const Image<unsigned char> image = image_test::make_image(
        13, 7, c.format, 256, [](int x, int y, int ch) { return x * 19 + y * 3 + ch * 50; });
    uint8_t* png = nullptr;
    uint64_t size = 0;
    PNGCodec::compress(image, &png, &size);
    // An ASSERT, because the string below is built from this pointer.
    ASSERT_NE(png, nullptr);
    const std::string file(reinterpret_cast<char*>(png), size);
    std::free(png);
    // The offset is 8 for the signature, 8 for the chunk's length and type, 8 for width and
    // height, and 1 for the bit depth.
    EXPECT_EQ(static_cast<int>(file[25]), c.color_type);  // IHDR colour type
    const Image<unsigned char> back = decode(file, kImageFormatNative);
    // Channel counts are compared and not formats, since Native reports RGBA for any file with
    // alpha.
    EXPECT_EQ(back.channels(), image.channels());
    EXPECT_EQ(samples(back), samples(image));
  }
}

TEST(PNGCodecTest, OutputOutgrowingTheFirstBufferIsMovedIntact) {
  // Noise does not compress: 256 x 256 x 4 bytes need more than the first
  // buffer (half the raw size).
  std::mt19937 random(7);
  const Image<unsigned char> noise = image_test::make_image(
      256, 256, kImageFormatRGBA, 1, [&](int, int, int) { return static_cast<int>(random() & 0xff); });
  uint8_t* png = nullptr;
  uint64_t size = 0;
  PNGCodec::compress(noise, &png, &size);
  // Passing 256 * 256 * 4 / 2 = 131072 bytes proves that the first buffer was too small and had to
  // be replaced.
  EXPECT_GT(size, 256u * 256 * 4 / 2);
  // Grown to at least twice what was needed when the first buffer filled.
  EXPECT_GE(malloc_usable_size(png), 2u * 256 * 256 * 4 / 2);
  const Image<unsigned char> back = PNGCodec::decompress(png, size, kImageFormatRGBA, 1);
  std::free(png);
  // Each noise sample must come back, which would fail if growing the buffer lost or shifted bytes
  // already written.
  EXPECT_EQ(samples(back), samples(noise));

  // A small image starts with (and keeps) the 64 KiB minimum.
  const Image<unsigned char> small = image_test::make_image(
      16, 16, kImageFormatRGBA, 1, [](int x, int, int) { return x; });
  PNGCodec::compress(small, &png, &size);
  // Half the raw size would be only 16 * 16 * 4 / 2 = 512 bytes, so this capacity comes from the
  // minimum.
  EXPECT_GE(malloc_usable_size(png), 65536u);
  std::free(png);
}

TEST(PNGCodecTest, EncodingAnEmptyImageThrows) {
  // Both outputs start with values other than null and 0, so the checks below show that compress
  // clears them even when it throws. A caller is then left with nothing to free.
  uint8_t* png = reinterpret_cast<uint8_t*>(1);
  uint64_t size = 1;
  EXPECT_THROW(PNGCodec::compress(Image<unsigned char>(), &png, &size), std::runtime_error);
  EXPECT_EQ(png, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(WritePNGTest, ReportsWhetherTheFileWasWritten) {
  const Image<unsigned char> image =
      image_test::make_image(4, 3, kImageFormatRGB, 1, [](int x, int y, int c) { return x + y + c; });
  const std::filesystem::path dir = testing::TempDir();
  // Unique per process: several test runs may share one temporary directory.
  const std::string path = (dir / ("write_png_test_" + std::to_string(::getpid()) + ".png")).string();
  // An ASSERT, as the rest of the test reads the file back.
  ASSERT_TRUE(write_png(image, path));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(samples(decode(file, kImageFormatRGB)), samples(image));
  std::filesystem::remove(path);

  // A path that cannot be opened is reported through the return value, without an exception, and
  // the missing directory is not created.
  EXPECT_FALSE(write_png(image, (dir / "no-such-directory" / "x.png").string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-directory"));
  // A full device: the write or the close fails.
  if (std::filesystem::exists("/dev/full")) {
    // Opening this Linux device succeeds and only writing fails. With buffered output the error
    // may not appear before the flush at close, so the result of the close counts too.
    EXPECT_FALSE(write_png(image, "/dev/full"));
  }
}

}  // namespace
}  // namespace base
