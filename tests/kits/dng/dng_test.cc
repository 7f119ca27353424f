/*
 * Builds small DNG files in memory and checks what the reader makes of them. A test describes each
 * image as an Ifd with tags and packed or lossless JPEG chunks, the Writer turns the Ifds into a
 * file, load reads it, and decoded gives back numbers to compare with the source samples. Input
 * that is well formed but of a kind the reader does not decode must load with a warning and no
 * samples, while corrupt input must fail with an error and no images.
 */
#include "kits/dng/dng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lossless_jpeg_encoder.h"
#include "tiff_writer.h"

namespace {

using namespace tiff_test;

// ok can be true while warn is set and an image has no data, so tests of undecoded kinds check all
// three.
struct Loaded {
  bool ok = false;
  std::vector<tinydng::DNGImage> images;
  std::string warn;
  std::string err;
};

// Loads from a buffer of exactly the file's size, so ASan sees any read
// past it.
Loaded load(const std::string& file) {
  std::vector<char> exact(file.begin(), file.end());
  Loaded out;
  out.ok = tinydng::LoadDNGFromMemory(exact.data(), static_cast<unsigned>(exact.size()), {},
                                      &out.images, &out.warn, &out.err);
  return out;
}

// Makes repeatable samples that fill the given width. The odd multiplier keeps values from
// repeating within 2^bits samples; at 8 bits they start 7, 62, 117.
std::vector<uint16_t> pattern(size_t count, int bits) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint16_t>((i * 40503u + 7) & ((1u << bits) - 1)));
  return out;
}

// Widens 8-bit data and copies anything else as 16-bit words in the host's byte order, so either
// kind compares directly with the source vector.
std::vector<uint16_t> decoded(const tinydng::DNGImage& image) {
  std::vector<uint16_t> out;
  if (image.bits_per_sample == 8) {
    out.assign(image.data.begin(), image.data.end());
  } else {
    out.resize(image.data.size() / 2);
    std::memcpy(out.data(), image.data.data(), out.size() * 2);
  }
  return out;
}

// Two tests rely on this layout: one changes the height through entries[1], another finds the
// next-IFD offset by counting four entries. Bits per sample takes one value for each sample of a
// pixel.
Ifd image_ifd(int width, int height, int bits, int spp = 1) {
  Ifd ifd;
  ifd.add(256, kShort, {width}).add(257, kShort, {height}).add(258, kShort, std::vector<int64_t>(spp, bits));
  ifd.add(277, kShort, {spp});
  return ifd;
}

TEST(DngReaderTest, UnpacksEverySampleWidthInBothByteOrders) {
  for (bool big_endian : {false, true}) {
    for (int bits : {8, 10, 12, 14, 16}) {
      SCOPED_TRACE(testing::Message() << (big_endian ? "MM " : "II ") << bits << " bits");
      const int width = 5, height = 3;  // 5 x 10 bits = 6.25 bytes: padded rows
      const std::vector<uint16_t> samples = pattern(width * height, bits);
      Ifd ifd = image_ifd(width, height, bits);
      ifd.chunks.push_back(pack_rows(samples, width, bits, big_endian));
      const Loaded l = load(Writer(big_endian).build({ifd}));
      ASSERT_TRUE(l.ok) << l.err;
      ASSERT_EQ(l.images.size(), 1u);
      const tinydng::DNGImage& image = l.images[0];
      // The stored width is kept apart from the width in memory: 10 to 16 bits all come out as
      // 16-bit words, and 12 bits give a default white level of 4095.
      EXPECT_EQ(image.bits_per_sample_original, bits);
      EXPECT_EQ(image.bits_per_sample, bits == 8 ? 8 : 16);
      EXPECT_EQ(image.white_level[0], (1 << bits) - 1);  // default
      EXPECT_EQ(decoded(image), samples);
    }
  }
}

TEST(DngReaderTest, AssemblesStripsAndClippedTiles) {
  const int width = 7, height = 5;
  const std::vector<uint16_t> samples = pattern(width * height, 12);

  Ifd strips = image_ifd(width, height, 12).add(278, kShort, {2});  // strips of 2, 2, 1 rows
  for (int y = 0; y < height; y += 2) {
    // The last strip starts at row 4 of 5, so it holds min(2, 1) = 1 row.
    const int rows = std::min(2, height - y);
    strips.chunks.push_back(pack_rows(
        std::vector<uint16_t>(samples.begin() + y * width, samples.begin() + (y + rows) * width), width, 12, false));
  }

  // 4 x 4 tiles: 2 across, 2 down, the right and bottom ones clipped.
  Ifd tiles = image_ifd(width, height, 12).add(322, kShort, {4}).add(323, kShort, {4});
  tiles.tiled = true;
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx) {
      std::vector<uint16_t> tile;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int gx = tx * 4 + x, gy = ty * 4 + y;
          // Cells outside the image get 0xABC, which would show up in the result if clipping
          // failed. In the right-hand tiles that is column 7; in the lower tiles, rows 5 to 7.
          tile.push_back(gx < width && gy < height ? samples[gy * width + gx] : 0xABC);
        }
      tiles.chunks.push_back(pack_rows(tile, 4, 12, false));
    }

  for (const Ifd* ifd : {&strips, &tiles}) {
    const Loaded l = load(Writer(false).build({*ifd}));
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_EQ(decoded(l.images[0]), samples);
  }
}

TEST(DngReaderTest, WalksSubIfdsBeforeTheNextIfdAndPassesColourTagsDown) {
  Ifd main = image_ifd(2, 2, 16).add(254, kLong, {0}).add(33422, kByte, {2, 1, 1, 0});
  main.add(50714, kLong, {256}).add(50717, kShort, {16383});
  main.add_rationals(50728, kRational, {0.25, 1.0, 0.5}, 4);
  main.chunks.push_back(pack_rows({1, 2, 3, 4}, 2, 16, false));
  Ifd parent = image_ifd(1, 1, 8, 3).add(254, kLong, {1});
  parent.chunks.push_back(std::string("\x01\x02\x03", 3));
  parent.add(50778, kShort, {17}).add(50779, kShort, {21});
  parent.add_rationals(50721, kSRational, {1, -2, 3, -4, 5, -6, 7, -8, 9}, 10000);
  parent.add_rationals(50722, kSRational, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, 10000);
  parent.add_rationals(50728, kRational, {0.5, 1.0, 0.8});
  // The mosaic hangs below IFD0, so the expected order is parent, main, next. It has no matrices
  // or illuminants of its own, which leaves the parent's as their only source.
  parent.sub_ifds.push_back(main);
  Ifd next = image_ifd(1, 1, 8);
  next.chunks.push_back(std::string("\x09", 1));

  const Loaded l = load(Writer(true).build({parent, next}));
  ASSERT_TRUE(l.ok) << l.err;
  ASSERT_EQ(l.images.size(), 3u);
  EXPECT_EQ(l.images[0].new_subfile_type, 1);
  EXPECT_EQ(l.images[1].new_subfile_type, 0);
  EXPECT_EQ(l.images[1].width, 2);
  EXPECT_EQ(l.images[2].data, std::vector<unsigned char>{9});

  const tinydng::DNGImage& sub = l.images[1];
  const int cfa[4] = {sub.cfa_pattern[0][0], sub.cfa_pattern[0][1], sub.cfa_pattern[1][0], sub.cfa_pattern[1][1]};
  EXPECT_EQ(std::vector<int>(cfa, cfa + 4), (std::vector<int>{2, 1, 1, 0}));
  EXPECT_EQ(sub.black_level[0], 256);
  EXPECT_EQ(sub.white_level[0], 16383);
  // Its own neutral wins; the illuminants and matrices come from IFD0.
  EXPECT_DOUBLE_EQ(sub.as_shot_neutral[0], 0.25);
  EXPECT_DOUBLE_EQ(sub.as_shot_neutral[2], 0.5);
  EXPECT_EQ(sub.calibration_illuminant2, 21);
  // Matrices are filled row by row: [2][1] is value 2 * 3 + 1 = 7 counting from 0, which is -8.
  EXPECT_DOUBLE_EQ(sub.color_matrix1[2][1], -8);
  EXPECT_DOUBLE_EQ(sub.color_matrix2[1][1], 0.5);
  EXPECT_DOUBLE_EQ(l.images[0].as_shot_neutral[2], 0.8);
  // The next IFD is not a SubIFD: nothing is passed to it.
  EXPECT_EQ(l.images[2].calibration_illuminant2, 0);
}

TEST(DngReaderTest, RefusesDataOutsideTheInput) {
  const std::vector<uint16_t> samples = pattern(16, 16);
  // Starts from a valid 4 x 4 image in one strip of 16 * 2 = 32 bytes and lets the case spoil one
  // thing.
  auto with = [&](auto change) {
    Ifd ifd = image_ifd(4, 4, 16);
    ifd.chunks.push_back(pack_rows(samples, 4, 16, false));
    change(ifd);
    return Writer(false).build({ifd});
  };
  // The sizes miss by little: 31 bytes is one short of the strip's 32, two rows per strip would
  // need two strips where one is given, and a height of 5 would need 40 bytes. The first-IFD case
  // points to offset 255 in a file of 8 bytes.
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"not TIFF", "GIF89a.."},
      {"bad magic", std::string("II\x2b\0\x08\0\0\0", 8)},
      {"first IFD past the end", std::string("II*\0\xff\0\0\0", 8)},
      {"strip shorter than its rows", with([](Ifd& ifd) { ifd.byte_counts = {31}; })},
      {"strip past the end", with([](Ifd& ifd) {
         ifd.chunks.clear();
         ifd.add(273, kLong, {100000}).add(279, kLong, {32});
       })},
      {"too few strips", with([](Ifd& ifd) { ifd.add(278, kShort, {2}); })},
      {"taller than its data", with([](Ifd& ifd) { ifd.entries[1].values = {5}; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.file);
    EXPECT_FALSE(l.ok);
    // A refusal has to give a reason and leave no partly read image behind.
    EXPECT_FALSE(l.err.empty());
    EXPECT_TRUE(l.images.empty());
  }
}

TEST(DngReaderTest, UnsupportedRecordsComeWithoutSamplesAndAWarning) {
  const struct {
    const char* name;
    int64_t tag;
    int64_t value;
    int bits;
  } cases[] = {{"lossy JPEG", 259, 34892, 16}, {"planar", 284, 2, 16}, {"4-bit", 0, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate planes differ from interleaved samples only when a pixel has several, so this case
    // gets three.
    Ifd ifd = image_ifd(4, 2, c.bits, c.tag == 284 ? 3 : 1);
    if (c.tag != 0) ifd.add(static_cast<uint16_t>(c.tag), kShort, {c.value});
    // The largest case needs 4 * 2 * 3 * 2 = 48 bytes, so 64 rule out a short strip as the cause
    // of the missing samples.
    ifd.chunks.push_back(std::string(64, '\0'));
    const Loaded l = load(Writer(false).build({ifd}));
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_TRUE(l.images[0].data.empty());
    EXPECT_FALSE(l.warn.empty());
  }
}

// A one-strip record whose strip is the given lossless JPEG stream.
std::string jpeg_file(int width, int height, int bits, const std::string& stream, int spp = 1,
                      int64_t byte_count = 0) {
  Ifd ifd = image_ifd(width, height, bits, spp).add(259, kShort, {7});
  ifd.chunks.push_back(stream);
  // Zero keeps the stream's real length; another value lets the strip claim more bytes than the
  // file holds.
  if (byte_count != 0) ifd.byte_counts = {byte_count};
  return Writer(false).build({ifd});
}

TEST(DngReaderTest, DecodesLosslessJpegAtTheEdgesOfItsRange) {
  // 0, 32768 and 65535 next to each other: differences of -32768 take the
  // category without extra bits.
  std::vector<uint16_t> extremes;
  // Along a line the left-predicted differences modulo 2^16 are -32768, 32767 and 1, so the
  // shortcut category is mixed with ordinary ones.
  for (int i = 0; i < 24; ++i) extremes.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 32768 : 65535);
  const struct {
    const char* name;
    int width, height, bits, spp;
    std::vector<uint16_t> samples;
    // The frame may be shaped differently from the strip if its lines make whole rows and the
    // totals agree: 6 columns * 2 lines * 2 components = 24 samples for a 6 x 4 strip.
    int frame_width, frame_lines;  // of the stream
    ljpeg_test::Options jpeg;
  } cases[] = {
      {"16-bit extremes, left", 6, 4, 16, 1, extremes, 6, 4, {.predictor = 1}},
      {"16-bit extremes, plane", 6, 4, 16, 1, extremes, 6, 4, {.predictor = 4, .restart_lines = 2}},
      {"8-bit samples", 6, 4, 8, 1, pattern(24, 8), 6, 4, {.precision = 8, .predictor = 7}},
      {"2-bit precision in 16-bit samples", 6, 4, 16, 1, pattern(24, 2), 6, 4, {.precision = 2, .predictor = 6}},
      {"three samples per pixel", 4, 2, 16, 3, pattern(24, 16), 4, 2, {.predictor = 5, .components = 3}},
      // A frame line may span two of the strip's rows.
      {"frame lines of two rows", 6, 4, 12, 1, pattern(24, 12), 6, 2,
       {.precision = 12, .predictor = 2, .components = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = ljpeg_test::encode(c.samples, c.frame_width, c.frame_lines, c.jpeg);
    const Loaded l = load(jpeg_file(c.width, c.height, c.bits, stream, c.spp));
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_EQ(decoded(l.images[0]), c.samples);
  }
}

// A valid stream for a 6 x 4 strip of 16-bit samples, restarting after
// every line, and its markers' places.
struct Stream {
  // Members are initialised in the order declared, so bytes must stay first and sos must come
  // before data.
  std::string bytes = ljpeg_test::encode(pattern(24, 16), 6, 4, {.predictor = 4, .restart_lines = 1});
  // Offsets from here: 4 is the precision, 5 and 6 the line count, 7 and 8 the column count, 9 the
  // component count, 11 the first component's sampling factors.
  size_t sof = bytes.find("\xFF\xC3");
  // Offsets from here: 5 is the component's id, 6 its table choice, 7 the predictor, 9 the point
  // transform.
  size_t sos = bytes.find("\xFF\xDA");
  size_t data = sos + 10;  // after the one-component scan header
};

TEST(DngReaderTest, RefusesCorruptOrTruncatedLosslessJpeg) {
  const Stream good;
  // The untouched stream must load, or the refusals below would prove nothing about their changes.
  ASSERT_TRUE(load(jpeg_file(6, 4, 16, good.bytes)).ok);
  auto with = [&](auto change) {
    Stream s;
    change(s);
    return jpeg_file(6, 4, 16, s.bytes);
  };
  // Fixed indices point into the Huffman segment after the two bytes of the start marker: 4 is the
  // high byte of its length, 7 the number of 1-bit codes, where 3 is more than the two that exist,
  // and 23 the first category after the 16 counts.
  const struct {
    const char* name;
    std::string file;
    // Text the error must contain, so that a case cannot pass by failing for some other cause.
    const char* reason;
  } cases[] = {
      {"no start of image", with([](Stream& s) { s.bytes[1] = '\xD9'; }), "start-of-image"},
      {"cut after the start of image", with([](Stream& s) { s.bytes.resize(2); }), "marker"},
      {"cut inside the Huffman tables", with([](Stream& s) { s.bytes.resize(20); }), "past the end"},
      {"cut inside the coded data", with([](Stream& s) { s.bytes.resize(s.bytes.size() - 8); }), "ends early"},
      {"coded data replaced by the end", with([](Stream& s) { s.bytes.replace(s.data, 2, "\xFF\xD9"); }), "ends early"},
      {"no scan", with([](Stream& s) { s.bytes.replace(s.sos, 2, "\xFF\xD9"); }), "before its scan"},
      {"precision 1", with([](Stream& s) { s.bytes[s.sof + 4] = 1; }), "precision"},
      {"precision 17", with([](Stream& s) { s.bytes[s.sof + 4] = 17; }), "precision"},
      {"frame without components", with([](Stream& s) { s.bytes[s.sof + 9] = 0; }), "components"},
      // 2 columns keep the restart interval whole lines, but 8 samples are
      // not whole rows of 6.
      {"frame lines that do not make whole rows", with([](Stream& s) { s.bytes[s.sof + 8] = 2; }),
       "does not fill"},
      {"frame shorter than the strip", with([](Stream& s) { s.bytes[s.sof + 6] = 3; }), "does not fill"},
      {"frame longer than the strip", with([](Stream& s) { s.bytes[s.sof + 6] = 5; }), "does not fill"},
      {"undefined Huffman table", with([](Stream& s) { s.bytes[s.sos + 6] = 0x20; }), "undefined Huffman table"},
      {"scan of another component", with([](Stream& s) { s.bytes[s.sos + 5] = 9; }), "order"},
      {"predictor 0", with([](Stream& s) { s.bytes[s.sos + 7] = 0; }), "predictor 0"},
      {"predictor 8", with([](Stream& s) { s.bytes[s.sos + 7] = 8; }), "predictor 8"},
      {"point transform of the whole precision", with([](Stream& s) {
         // The transform's four bits hold at most 15, below the stream's precision of 16, so the
         // precision drops to 12 to let the two be equal.
         s.bytes[s.sof + 4] = 12;
         s.bytes[s.sos + 9] = 12;
       }),
       "point transform"},
      {"over-subscribed Huffman table", with([](Stream& s) { s.bytes[7] = 3; }), "over-subscribed"},
      {"Huffman category 17", with([](Stream& s) { s.bytes[23] = 17; }), "above 16"},
      {"segment past the end", with([](Stream& s) { s.bytes[4] = '\x7F'; }), "past the end"},
      {"code not in the table", with([](Stream& s) { s.bytes.replace(s.data, 4, std::string("\xFF\0\xFF\0", 4)); }),
       "invalid Huffman code"},
      {"restart out of order", with([](Stream& s) { s.bytes[s.bytes.find("\xFF\xD0") + 1] = '\xD1'; }),
       "restart marker"},
      {"restart missing", with([](Stream& s) { s.bytes.replace(s.bytes.find("\xFF\xD0"), 2, "\x55\x55"); }),
       "restart marker"},
      {"precision above an 8-bit record's", jpeg_file(6, 4, 8, good.bytes), "precision"},
      {"strip past the input", jpeg_file(6, 4, 16, good.bytes, 1, 100000), "past the end"},
      // Nothing could code 60000 x 60000 samples in this little data.
      {"size beyond the data", jpeg_file(60000, 60000, 16, good.bytes), "larger than its data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.file);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.images.empty());
    EXPECT_NE(l.err.find(c.reason), std::string::npos) << l.err;
  }
}

TEST(DngReaderTest, OtherJpegKindsComeWithoutSamplesAndAWarning) {
  // Returns the bare stream, since the loop wraps each one in the same 6 x 4 record.
  auto with = [](auto change) {
    Stream s;
    change(s);
    return s.bytes;
  };
  const struct {
    const char* name;
    std::string stream;
    const char* reason;
  } cases[] = {
      {"baseline", with([](Stream& s) { s.bytes[s.sof + 1] = '\xC0'; }), "SOF0"},
      {"arithmetic coding", with([](Stream& s) { s.bytes[s.sof + 1] = '\xCB'; }), "SOF11"},
      {"line count left to DNL", with([](Stream& s) { s.bytes[s.sof + 5] = s.bytes[s.sof + 6] = 0; }), "DNL"},
      {"restart inside a line", with([](Stream& s) {
         // Low byte of the restart interval: 4 samples instead of 6 end in the middle of a line.
         s.bytes[s.bytes.find("\xFF\xDD") + 5] = 4;
       }),
       "restart interval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(jpeg_file(6, 4, 16, c.stream));
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_TRUE(l.images[0].data.empty());
    EXPECT_NE(l.warn.find(c.reason), std::string::npos) << l.warn;
  }
  // Two components, one subsampled.
  const std::string two = ljpeg_test::encode(pattern(24, 16), 3, 4, {.components = 2});
  std::string subsampled = two;
  // Gives the first component two samples across and leaves the second at one, which makes the
  // second subsampled.
  subsampled[subsampled.find("\xFF\xC3") + 11] = 0x21;
  const Loaded l = load(jpeg_file(6, 4, 16, subsampled));
  ASSERT_TRUE(l.ok) << l.err;
  EXPECT_TRUE(l.images[0].data.empty());
  EXPECT_NE(l.warn.find("subsampled"), std::string::npos) << l.warn;
}

TEST(DngReaderTest, LoopingIfdChainsEnd) {
  // IFD0 names itself as its next IFD.
  std::string file = Writer(false).build({image_ifd(1, 1, 8)});
  const uint32_t ifd0 = 8;
  // 8 + 2 for the entry count + 48 for the entries = 58, where the next-IFD offset is stored.
  const size_t next_at = ifd0 + 2 + 4 * 12;  // four entries
  std::memcpy(&file[next_at], &ifd0, 4);
  const Loaded l = load(file);
  EXPECT_TRUE(l.ok);
  // The image is listed once although the chain leads back to it.
  EXPECT_EQ(l.images.size(), 1u);
  EXPECT_FALSE(l.warn.empty());
}

TEST(DngReaderTest, SubIfdOffsetsOutsideThe32BitRangeAreSkipped) {
  // SubIFDs given as signed rationals: a negative and a huge offset.
  Ifd ifd = image_ifd(1, 1, 8);
  ifd.chunks.push_back(std::string("\x05", 1));
  ifd.add(330, kSRational, {-5, 1, 2000000000, 1});
  // Numerator and denominator pairs: -5 / 1, and 2000000000 / 0, which has no finite value.
  // Neither can serve as an offset.
  ifd.entries.back().values = {-5, 1, 2000000000, 0};
  const Loaded l = load(Writer(false).build({ifd}));
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.images.size(), 1u);
}

// Every prefix and many damaged copies of a small file: the reader answers
// without reading past the input (ASan checks) or running away.
TEST(DngReaderTest, SurvivesTruncatedAndDamagedFiles) {
  Ifd main = image_ifd(6, 4, 12).add(33422, kByte, {2, 1, 1, 0});
  main.chunks.push_back(pack_rows(pattern(24, 12), 6, 12, false));
  Ifd parent = image_ifd(1, 1, 8).add(254, kLong, {1});
  parent.chunks.push_back(std::string("\x01", 1));
  parent.add_rationals(50721, kSRational, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  parent.sub_ifds.push_back(main);
  const std::string file = Writer(false).build({parent});

  // The same mosaic as lossless JPEG tiles of two components, restarting
  // every line.
  Ifd tiled = image_ifd(6, 4, 12).add(259, kShort, {7}).add(322, kShort, {4}).add(323, kShort, {2});
  tiled.tiled = true;
  // Tiles of 4 x 2 samples cover the 6 x 4 mosaic two across and two down, the right-hand ones
  // padded. Two components make each frame 2 columns by 2 lines.
  tiled.chunks = ljpeg_test::encode_chunks(pattern(24, 12), 6, 4, 4, 2, true,
                                           {.precision = 12, .predictor = 6, .components = 2, .restart_lines = 1});
  // Replaces the packed image under the same parent, so file has to be built before this.
  parent.sub_ifds = {tiled};
  const std::string compressed = Writer(false).build({parent});
  // Index 1 is the SubIFD. Decoding it undamaged first shows that the damaged copies start from a
  // stream the decoder can follow to its end.
  ASSERT_EQ(decoded(load(compressed).images.at(1)), pattern(24, 12));

  // A fixed seed makes the same damaged files on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (const std::string& original : {file, compressed}) {
    for (size_t length = 0; length < original.size(); ++length) load(original.substr(0, length));
    for (int round = 0; round < 2000; ++round) {
      std::string damaged = original;
      for (int flips = 0; flips < 3; ++flips)
        damaged[random() % damaged.size()] = static_cast<char>(random());
      // The result is ignored because a damaged file may still load; only a crash, a sanitizer
      // report or a hang counts.
      load(damaged);
    }
  }
}

}  // namespace
