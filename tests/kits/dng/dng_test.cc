#include "kits/dng/dng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tiff_writer.h"

namespace {

using namespace tiff_test;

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

std::vector<uint16_t> pattern(size_t count, int bits) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint16_t>((i * 40503u + 7) & ((1u << bits) - 1)));
  return out;
}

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
  EXPECT_DOUBLE_EQ(sub.color_matrix1[2][1], -8);
  EXPECT_DOUBLE_EQ(sub.color_matrix2[1][1], 0.5);
  EXPECT_DOUBLE_EQ(l.images[0].as_shot_neutral[2], 0.8);
  // The next IFD is not a SubIFD: nothing is passed to it.
  EXPECT_EQ(l.images[2].calibration_illuminant2, 0);
}

TEST(DngReaderTest, RefusesDataOutsideTheInput) {
  const std::vector<uint16_t> samples = pattern(16, 16);
  auto with = [&](auto change) {
    Ifd ifd = image_ifd(4, 4, 16);
    ifd.chunks.push_back(pack_rows(samples, 4, 16, false));
    change(ifd);
    return Writer(false).build({ifd});
  };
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
  } cases[] = {{"lossless JPEG", 259, 7, 16}, {"planar", 284, 2, 16}, {"4-bit", 0, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ifd ifd = image_ifd(4, 2, c.bits, c.tag == 284 ? 3 : 1);
    if (c.tag != 0) ifd.add(static_cast<uint16_t>(c.tag), kShort, {c.value});
    ifd.chunks.push_back(std::string(64, '\0'));
    const Loaded l = load(Writer(false).build({ifd}));
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_TRUE(l.images[0].data.empty());
    EXPECT_FALSE(l.warn.empty());
  }
}

TEST(DngReaderTest, LoopingIfdChainsEnd) {
  // IFD0 names itself as its next IFD.
  std::string file = Writer(false).build({image_ifd(1, 1, 8)});
  const uint32_t ifd0 = 8;
  const size_t next_at = ifd0 + 2 + 4 * 12;  // four entries
  std::memcpy(&file[next_at], &ifd0, 4);
  const Loaded l = load(file);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.images.size(), 1u);
  EXPECT_FALSE(l.warn.empty());
}

TEST(DngReaderTest, SubIfdOffsetsOutsideThe32BitRangeAreSkipped) {
  // SubIFDs given as signed rationals: a negative and a huge offset.
  Ifd ifd = image_ifd(1, 1, 8);
  ifd.chunks.push_back(std::string("\x05", 1));
  ifd.add(330, kSRational, {-5, 1, 2000000000, 1});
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

  for (size_t length = 0; length < file.size(); ++length) load(file.substr(0, length));
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = file;
    for (int flips = 0; flips < 3; ++flips)
      damaged[random() % damaged.size()] = static_cast<char>(random());
    load(damaged);
  }
}

}  // namespace
