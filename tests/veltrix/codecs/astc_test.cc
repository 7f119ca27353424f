/*
 * Runs 6x6-block ASTC encoding and decoding end to end and checks sizes, thread independence,
 * refusals, quality and agreement with an external decoder. The usual path is a generated or
 * cropped image, then encode, then astc_decode_image, which is given the width and height because
 * the bytes hold blocks only. psnr scores lossy results, while byte comparison is kept for outputs
 * that must be identical. tool_decode puts a header before the same blocks so that the astcenc
 * program can read them. The tests share no state, but some need that program or the photo files
 * installed.
 */
#include "veltrix/codecs/astc.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/image/png_codec.h"
#include "base/memory.h"
#include "datagen/textures/photo_crops.h"
#include "datagen/textures/texture_fixtures.h"

namespace codecs {
namespace {

using base::Image;
using datagen::TextureKind;

// The encoder hands over a raw buffer through data and size. It is copied into a vector and
// released with base::free, so callers have nothing to free.
std::vector<uint8_t> encode(Image<unsigned char>& img) {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  astc_encode_tbb(img, &data, &size);
  std::vector<uint8_t> bytes(data, data + size);
  base::free(data);
  return bytes;
}

// Peak signal-to-noise ratio in dB over all four channels, alpha included. Each image is walked by
// its own stride, so row padding does not count. Identical images would divide by zero and get 99
// instead; a mean squared error of 1 gives about 48.1. Both images must be four-channel, b at
// least as large as a, and a not empty.
double psnr(const Image<unsigned char>& a, const Image<unsigned char>& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) {
      const double d = double(a.data()[y * a.stride() + x]) - double(b.data()[y * b.stride() + x]);
      sum += d * d;
    }
  const double mse = sum / (double(a.width()) * a.height() * 4);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(ASTC, SizesCountSixBySixBlocksOf16Bytes) {
  struct Case {
    int width, height;
    uint64_t bytes;
  };
  // Partial blocks count as whole ones: 7x7 needs 2x2 blocks, so 64 bytes, and 1280 / 6 rounds up
  // to 214 columns. An empty image must give zero bytes and still decode to an empty image.
  const Case cases[] = {
      {6, 6, 16}, {7, 7, 64}, {1, 1, 16}, {12, 5, 32}, {0, 0, 0}, {1280, 720, 214u * 120u * 16u},
  };
  for (const Case& c : cases) {
    auto img = datagen::make_texture(TextureKind::kPhoto, c.width, c.height, 3);
    const auto bytes = encode(img);
    EXPECT_EQ(bytes.size(), c.bytes) << c.width << "x" << c.height;
    const auto decoded = astc_decode_image(bytes.data(), bytes.size(), c.width, c.height);
    EXPECT_EQ(decoded.width(), c.width);
    EXPECT_EQ(decoded.height(), c.height);
    EXPECT_EQ(decoded.channels(), 4);
    EXPECT_EQ(decoded.alignment(), 1);
    EXPECT_EQ(decoded.stride(), c.width * 4);
    EXPECT_EQ(decoded.format(), base::kImageFormatRGBA);
  }
}

// The library refuses a thread index at or above the context's thread count,
// so a one-thread arena succeeding means the body ran with index 0.
TEST(ASTC, OutputDoesNotDependOnTheThreadCount) {
  // 100x70 takes 17x12 blocks, so the work split among threads includes partial blocks on the
  // right and bottom edges.
  auto img = datagen::make_texture(TextureKind::kPhoto, 100, 70, 8);
  std::vector<uint8_t> one, many;
  tbb::task_arena(1).execute([&] { one = encode(img); });
  tbb::task_arena(16).execute([&] { many = encode(img); });
  EXPECT_EQ(one, many);
}

// As the workload runs it: encodings nested in an outer loop of the same
// arena, so fewer threads than indices may be free for each one.
TEST(ASTC, NestedEncodingsInABusyArenaFinish) {
  auto img = datagen::make_texture(TextureKind::kAlphaGradient, 96, 64, 2);
  const std::vector<uint8_t> reference = encode(img);
  std::vector<std::vector<uint8_t>> results(12);
  tbb::task_arena(4).execute([&] {
    // Each iteration assigns its own element of a vector sized beforehand, so the loop needs no
    // lock. All twelve encodings read the same image.
    tbb::parallel_for(0, 12, [&](int i) { results[i] = encode(img); });
  });
  for (const auto& r : results) EXPECT_EQ(r, reference);
}

TEST(ASTC, RefusesSourcesTheLibraryWouldReadPast) {
  Image<unsigned char> rgb(12, 12, base::kImageFormatRGB, 1);
  Image<unsigned char> padded(12, 12, base::kImageFormatRGBA, 256);
  // A 12-texel RGBA row is 48 bytes. Without this check the padded case could lose its padding and
  // test nothing.
  ASSERT_GT(padded.stride(), 48);
  for (Image<unsigned char>* img : {&rgb, &padded}) {
    uint8_t* data = nullptr;
    // A nonzero start value shows that a refused call leaves size untouched; with 0, a reset would
    // go unnoticed.
    uint64_t size = 7;
    EXPECT_THROW(astc_encode_tbb(*img, &data, &size), std::runtime_error);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 7u);
  }
}

TEST(ASTC, TruncatedDataFailsWithTheLibrarysStatus) {
  auto img = datagen::make_texture(TextureKind::kPhoto, 18, 12, 1);
  const auto bytes = encode(img);
  try {
    // 18x12 is 3x2 blocks, 96 bytes, so the decoder gets 80 and is exactly one block short.
    astc_decode_image(bytes.data(), bytes.size() - 16, 18, 12);
    FAIL() << "a short buffer decoded";
  } catch (const std::runtime_error& e) {
    const std::string prefix = "astcenc_decompress_image() failed: ";
    const std::string what = e.what();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
    EXPECT_GT(what.size(), prefix.size()) << "no status name";
  }
}

// Floors measured once on these textures and held with a margin: generated
// photo 42.1 dB, alpha gradient 41.3, flat exact; the two-colour texture's
// 4x4 tiles straddle 6x6 blocks, up to four colours each (22.9); photo crops
// 40.7, 41.4 and 35.9 (the abstract render's sharp edges).
TEST(ASTC, QualityOfGeneratedAndPhotoTextures) {
  struct Case {
    const char* photo;  // null: a generated texture of `kind`
    int x, y;           // the photo's crop
    TextureKind kind;
    double floor;
  };
  // The flat floor of 98 demands an exact result: a single sample off by 1 among the 96 * 96 * 4
  // already lowers psnr to about 93.8, while identical images score 99.
  const Case cases[] = {
      {nullptr, 0, 0, TextureKind::kPhoto, 41.0},
      {nullptr, 0, 0, TextureKind::kAlphaGradient, 40.2},
      {nullptr, 0, 0, TextureKind::kFlat, 98.0},
      {nullptr, 0, 0, TextureKind::kTwoColor, 22.0},
      {"nature/Wood.jpg", 1152, 832, TextureKind::kPhoto, 39.7},
      {"nature/TwoWings.jpg", 1152, 672, TextureKind::kPhoto, 40.3},
      {"abstract/Flow.png", 1664, 896, TextureKind::kPhoto, 34.8},
  };
  for (const Case& c : cases) {
    Image<unsigned char> img;
    if (c.photo) {
      const std::string path = std::string(datagen::kPhotoDirectory) + c.photo;
      ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: scripts/install-deps installs mate-backgrounds";
      // 240x180 and the generated 96x96 are both multiples of 6, so no partial edge blocks enter
      // the scores.
      img = datagen::crop_photo(path, c.x, c.y, 240, 180);
    } else {
      img = datagen::make_texture(c.kind, 96, 96, 5);
    }
    const auto bytes = encode(img);
    const auto decoded = astc_decode_image(bytes.data(), bytes.size(), img.width(), img.height());
    EXPECT_GT(psnr(img, decoded), c.floor) << (c.photo ? c.photo : "generated kind ") << int(c.kind);
  }
}

// The astcenc command-line tool decodes a .astc file (our blocks behind the
// format's 16-byte header) to a PNG on its own.
bool tool_decode(const std::vector<uint8_t>& blocks, int width, int height, Image<unsigned char>* out) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("astc-tool-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto astc = dir / "in.astc", png = dir / "out.png";
  // Width and height take three bytes each, low byte first: 300 would be stored as 44, 1, 0.
  const uint8_t header[16] = {
      0x13, 0xAB, 0xA1, 0x5C, 6, 6, 1,
      uint8_t(width), uint8_t(width >> 8), uint8_t(width >> 16),
      uint8_t(height), uint8_t(height >> 8), uint8_t(height >> 16),
      1, 0, 0,
  };
  {
    // The enclosing scope closes the stream, so the whole file is written out before the tool
    // starts.
    std::ofstream f(astc, std::ios::binary);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    f.write(reinterpret_cast<const char*>(blocks.data()), static_cast<std::streamsize>(blocks.size()));
  }
  const std::string command = "/usr/bin/astcenc -dl " + astc.string() + " " + png.string() + " -silent >/dev/null";
  bool ok = std::system(command.c_str()) == 0;
  std::ifstream f(png, std::ios::binary);
  // The PNG is read into memory before the directory is removed, and the removal comes before the
  // failure return so that both outcomes clean up. A PNG that was not written leaves this vector
  // empty.
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  if (!ok || file.empty()) return false;
  *out = base::PNGCodec::decompress(file.data(), file.size(), base::kImageFormatRGBA, 1);
  return true;
}

TEST(ASTC, TheCommandLineToolDecodesTheSameTexels) {
  for (TextureKind kind : {TextureKind::kPhoto, TextureKind::kAlphaGradient}) {
    // 50x38 is a multiple of 6 in neither direction, so the cropping of edge blocks is compared
    // too.
    auto img = datagen::make_texture(kind, 50, 38, 4);
    const auto bytes = encode(img);
    Image<unsigned char> theirs;
    ASSERT_TRUE(tool_decode(bytes, 50, 38, &theirs)) << "astcenc (the astcenc package) did not decode the file";
    const auto ours = astc_decode_image(bytes.data(), bytes.size(), 50, 38);
    ASSERT_EQ(theirs.width(), 50);
    ASSERT_EQ(theirs.height(), 38);
    // Equal byte counts must hold before memcmp, which reads ours.bytes() from both buffers.
    ASSERT_EQ(theirs.bytes(), ours.bytes());
    EXPECT_EQ(std::memcmp(theirs.data(), ours.data(), ours.bytes()), 0) << "kind " << int(kind);
  }
}

}  // namespace
}  // namespace codecs
