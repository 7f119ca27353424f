/*
 * Runs whole images through the BC7 encoder and decoder and checks shapes, refusals, determinism
 * and quality. Most tests go through the encode helper, which turns the encoder's buffer into a
 * vector, then decode the blocks and compare texels or a PSNR floor. The last test hands the same
 * blocks to Pillow, so that an error shared by this encoder and decoder can't hide.
 */
#include "veltrix/codecs/bcn.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "datagen/textures/photo_crops.h"
#include "datagen/textures/texture_fixtures.h"
#include "veltrix/check_exception.h"
#include "veltrix/codecs/bc7_decoder.h"

namespace codecs {
namespace {

using base::Image;
using datagen::TextureKind;

struct Encoded {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
};

// Copies the encoder's buffer into a vector and releases it with base::free. The length comes from
// the image dimensions, 16 bytes per 4x4 block, and the reported size is kept beside it so that a
// test can check it on its own.
Encoded encode(Image<unsigned char>& img) {
  uint8_t* data = nullptr;
  Encoded out;
  bc7_encode_tbb(img, &data, &out.size);
  out.bytes.assign(data, data + (img.width() / 4) * (img.height() / 4) * 16);
  base::free(data);
  return out;
}

double psnr(const Image<unsigned char>& a, const Image<unsigned char>& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) {
      // Each image is walked with its own stride, so row padding never enters the sum and the two
      // strides may differ.
      const double d = double(a.data()[y * a.stride() + x]) - double(b.data()[y * b.stride() + x]);
      sum += d * d;
    }
  const double mse = sum / (double(a.width()) * a.height() * 4);
  // Equal images would divide by zero, so they score 99. One channel off by 1 in a 64x64 image
  // scores about 90.3, which is why a floor of 98 accepts only an exact result.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(BCn, OneBlockImage) {
  auto img = datagen::make_texture(TextureKind::kPhoto, 4, 4, 1);
  const Encoded e = encode(img);
  EXPECT_EQ(e.size, 16u);  // bytes, as the result's consumers read it
  const auto decoded = bc7_decode_image(e.bytes.data(), e.size, 4, 4, 4);
  EXPECT_EQ(decoded.width(), 4);
  EXPECT_EQ(decoded.height(), 4);
  EXPECT_EQ(decoded.channels(), 4);
  EXPECT_EQ(decoded.alignment(), 1);
  EXPECT_EQ(decoded.stride(), 16);
  EXPECT_EQ(decoded.format(), base::kImageFormatRGBA);
}

TEST(BCn, PaddedRowsEncodeLikePackedRows) {
  auto packed = datagen::make_texture(TextureKind::kPhoto, 20, 12, 5);
  Image<unsigned char> padded(20, 12, base::kImageFormatRGBA, 256);
  ASSERT_GT(padded.stride(), 80);
  for (int y = 0; y < 12; ++y) {
    std::memcpy(padded.data() + y * padded.stride(), packed.data() + y * packed.stride(), 80);
    // Only the first 80 bytes of a row are texels (20 * 4). The filler would change the blocks if
    // the encoder read rows as packed or took in padding.
    std::memset(padded.data() + y * padded.stride() + 80, 0x5a, padded.stride() - 80);
  }
  EXPECT_EQ(encode(packed).bytes, encode(padded).bytes);
}

TEST(BCn, BadShapesFailBeforeAllocating) {
  auto img = datagen::make_texture(TextureKind::kFlat, 6, 8, 1);
  uint8_t* data = nullptr;
  // A value the encoder would not produce for this image, so the check below can tell that a
  // refused call left size alone.
  uint64_t size = 99;
  try {
    bc7_encode_tbb(img, &data, &size);
    FAIL() << "no check failed";
  } catch (const veltrix::CheckException& e) {
    // The message has to quote the failed condition, so rewording that check in the encoder breaks
    // this test.
    EXPECT_NE(std::string(e.what()).find("img.width() % 4 == 0"), std::string::npos) << e.what();
  }
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 99u);
  Image<unsigned char> rgb(8, 8, base::kImageFormatRGB, 1);
  EXPECT_THROW(bc7_encode_tbb(rgb, &data, &size), veltrix::CheckException);

  // The lowest set bit is bit 6, which makes this a mode 6 block and not a reserved one; the
  // height of 6 and the 3 channels are what gets refused.
  const uint8_t block[16] = {0x40};
  EXPECT_THROW(bc7_decode_image(block, 16, 4, 6, 4), veltrix::CheckException);
  EXPECT_THROW(bc7_decode_image(block, 16, 4, 4, 3), veltrix::CheckException);
}

TEST(BCn, ShortDataIsRefused) {
  // Three blocks: 8x8 texels need four and are refused, 12x4 texels need exactly three.
  const std::vector<uint8_t> data(16 * 3, 0x40);
  EXPECT_THROW(bc7_decode_image(data.data(), data.size(), 8, 8, 4), veltrix::CheckException);
  EXPECT_NO_THROW(bc7_decode_image(data.data(), data.size(), 12, 4, 4));
}

TEST(BCn, ReservedBlocksDecodeToTransparentBlack) {
  // A white opaque block, then a reserved-mode block: the second area must
  // not inherit the first one's texels.
  std::vector<uint8_t> data(32, 0);
  auto white = datagen::make_texture(TextureKind::kFlat, 4, 4, 0);
  std::memset(white.data(), 255, 64);
  const Encoded e = encode(white);
  std::memcpy(data.data(), e.bytes.data(), 16);
  const auto decoded = bc7_decode_image(data.data(), data.size(), 8, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(decoded.data()[y * 32 + x], 255);
      // A decoded row is 32 bytes, 16 from each block. The right half comes from 16 zero bytes,
      // where no mode bit is set.
      EXPECT_EQ(decoded.data()[y * 32 + 16 + x], 0);
    }
}

TEST(BCn, OutputDoesNotDependOnTheThreadCount) {
  auto img = datagen::make_texture(TextureKind::kPhoto, 128, 96, 11);
  Encoded one, many;
  // An arena of one leaves the encoder only the calling thread, while sixteen slots let other
  // workers join. Equal bytes mean that no block depends on how the work was split.
  tbb::task_arena(1).execute([&] { one = encode(img); });
  tbb::task_arena(16).execute([&] { many = encode(img); });
  EXPECT_EQ(one.bytes, many.bytes);
}

// Floors measured once on these textures and held with a margin: photo
// crops 43.3 to 43.9 dB; the alpha gradient 41.8 dB (one line per subset
// cannot follow a colour plane); two-colour blocks 56.3 dB; flat exact.
TEST(BCn, QualityOfTheGeneratedTextures) {
  struct Case {
    TextureKind kind;
    uint32_t seed;
    double floor;
  };
  const Case cases[] = {
      {TextureKind::kPhoto, 1, 42.5},         {TextureKind::kPhoto, 2, 42.5},
      {TextureKind::kPhoto, 3, 42.5},         {TextureKind::kAlphaGradient, 4, 41.0},
      {TextureKind::kFlat, 4, 98.0},          {TextureKind::kTwoColor, 4, 55.0},
  };
  for (const Case& c : cases) {
    auto img = datagen::make_texture(c.kind, 64, 64, c.seed);
    const Encoded e = encode(img);
    const auto decoded = bc7_decode_image(e.bytes.data(), e.size, 64, 64, 4);
    EXPECT_GT(psnr(img, decoded), c.floor) << "kind " << int(c.kind) << " seed " << c.seed;
    if (c.kind != TextureKind::kAlphaGradient) {
      // PSNR could hide a few texels that turned slightly transparent, so alpha is checked texel
      // by texel. ASSERT stops at the first one instead of reporting thousands.
      for (int i = 3; i < 64 * 64 * 4; i += 4) ASSERT_EQ(decoded.data()[i], 255) << "opaque texture, texel " << i / 4;
    }
  }
}

// Real content the generator cannot imitate: wood grain, fine bright lines on
// a smooth field, and a PNG whose alpha runs from 0 to 216 under soft
// circles. Floors measured once on these 256x256 crops and held 0.7 to 0.8 dB
// below: 46.99, 46.26 and 40.93 dB.
TEST(BCn, QualityOfPhotoCrops) {
  struct Case {
    const char* photo;
    int x, y;
    double floor;
  };
  const Case cases[] = {
      {"nature/Wood.jpg", 1152, 832, 46.2},
      {"nature/TwoWings.jpg", 1152, 672, 45.5},
      {"abstract/Flow.png", 1664, 896, 40.2},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(datagen::kPhotoDirectory) + c.photo;
    // A missing photo fails the test instead of skipping it, so the quality floors can't silently
    // go unchecked.
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: scripts/install-deps installs mate-backgrounds";
    auto img = datagen::crop_photo(path, c.x, c.y, 256, 256);
    Encoded one, many;
    tbb::task_arena(1).execute([&] { one = encode(img); });
    tbb::task_arena(16).execute([&] { many = encode(img); });
    EXPECT_EQ(one.bytes, many.bytes) << c.photo;
    const auto decoded = bc7_decode_image(many.bytes.data(), many.size, 256, 256, 4);
    EXPECT_GT(psnr(img, decoded), c.floor) << c.photo;
  }
}

// Pillow decodes a DDS file (DX10 header, format 98, BC7_UNORM) on its own
// and writes the raw RGBA texels to `out`.
bool pillow_decode(const std::vector<uint8_t>& blocks, int width, int height, std::vector<uint8_t>* texels) {
  // The process id and width in the name keep test processes running at the same time out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bc7-pillow-" + std::to_string(::getpid()) + "-" + std::to_string(width));
  std::filesystem::create_directories(dir);
  const auto dds = dir / "in.dds", raw = dir / "out.rgba";
  // The 4-byte magic, the 124-byte header and the 20-byte DX10 extension; fields not set below
  // stay zero, and the blocks follow directly.
  std::vector<uint8_t> file(4 + 124 + 20);
  // Copies the value in host byte order, which matches DDS only on a little-endian machine.
  auto put32 = [&](size_t offset, uint32_t v) { std::memcpy(file.data() + offset, &v, 4); };
  std::memcpy(file.data(), "DDS ", 4);
  put32(4, 124);
  put32(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
  put32(12, static_cast<uint32_t>(height));
  put32(16, static_cast<uint32_t>(width));
  put32(20, static_cast<uint32_t>(blocks.size()));
  put32(76, 32);    // pixel format size
  put32(80, 0x4);   // DDPF_FOURCC
  std::memcpy(file.data() + 84, "DX10", 4);
  put32(108, 0x1000);  // DDSCAPS_TEXTURE
  put32(128, 98);      // DXGI_FORMAT_BC7_UNORM
  put32(132, 3);       // 2-D texture
  put32(140, 1);       // array size
  file.insert(file.end(), blocks.begin(), blocks.end());
  if (std::FILE* f = std::fopen(dds.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
                              dds.string() + " " + raw.string();
  // A failed write above needs no handling of its own: Python then finds no input, exits with an
  // error, and the function returns false.
  const bool ran = std::system(command.c_str()) == 0;
  texels->clear();
  if (std::FILE* f = std::fopen(raw.c_str(), "rb")) {
    texels->resize(static_cast<size_t>(width) * height * 4);
    // Shrinks the vector to the bytes actually read, so truncated output shows up in the caller's
    // size comparison.
    texels->resize(std::fread(texels->data(), 1, texels->size(), f));
    std::fclose(f);
  }
  std::filesystem::remove_all(dir);
  return ran;
}

TEST(BCn, PillowDecodesTheSameTexels) {
  // Encoder output of every texture kind, side by side in one image.
  std::vector<uint8_t> blocks;
  // Each texture is as wide as the combined image, so its 64 blocks fill four whole block rows and
  // the textures stack downwards.
  for (TextureKind kind : {TextureKind::kPhoto, TextureKind::kAlphaGradient, TextureKind::kFlat, TextureKind::kTwoColor}) {
    auto img = datagen::make_texture(kind, 64, 16, 9);
    const Encoded e = encode(img);
    blocks.insert(blocks.end(), e.bytes.begin(), e.bytes.end());
  }
  // Random blocks of every mode.
  std::mt19937 rng(42);
  for (int i = 0; i < 256; ++i) {
    uint8_t block[16];
    for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
    const uint32_t mode = static_cast<uint32_t>(i % 8);
    // A block's mode is the position of its lowest set bit. For mode 3 the mask 15 clears the low
    // four bits and 8 is set; the random bits above stay.
    block[0] = static_cast<uint8_t>((block[0] & ~((2u << mode) - 1)) | (1u << mode));
    blocks.insert(blocks.end(), block, block + 16);
  }
  // Four textures of 64 blocks plus 256 random ones make 512 blocks, 16 to a row, so 32 block rows
  // and a height of 128.
  const int width = 64, height = static_cast<int>(blocks.size() / 16 / 16 * 4);
  ASSERT_EQ(blocks.size(), size_t(width / 4) * (height / 4) * 16);
  std::vector<uint8_t> theirs;
  ASSERT_TRUE(pillow_decode(blocks, width, height, &theirs)) << "Pillow (python3-pil) did not decode the file";
  const auto ours = bc7_decode_image(blocks.data(), blocks.size(), width, height, 4);
  ASSERT_EQ(theirs.size(), ours.bytes());
  size_t mismatches = 0;
  // Counting first gives one failure with a total instead of one message per differing byte.
  for (size_t i = 0; i < theirs.size(); ++i) mismatches += theirs[i] != ours.data()[i];
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace codecs
