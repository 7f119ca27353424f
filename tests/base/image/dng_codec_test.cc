#include "base/image/dng_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "dng_test_util.h"
#include "image_test_util.h"

namespace base {
namespace {

using dng_test::DngLayout;

RawImage<unsigned short> decode(const std::string& file, int alignment = 256) {
  return DNGCodec::decompress(image_test::bytes(file), file.size(), alignment);
}

void expect_mosaic(const RawImage<unsigned short>& raw, const DngLayout& layout) {
  ASSERT_EQ(raw.width(), layout.width);
  ASSERT_EQ(raw.height(), layout.height);
  int wrong = 0;
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x)
      wrong += image_test::at(raw, x, y, 0) !=
               dng_test::layout_sample(layout, size_t(y) * layout.width + x);
  EXPECT_EQ(wrong, 0);
}

TEST(DNGCodecTest, DecodesTheMosaicBehindThePreview) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big endian" : "little endian");
    DngLayout layout;
    layout.big_endian = big_endian;
    const RawImage<unsigned short> raw = decode(dng_test::dng_file(layout));
    expect_mosaic(raw, layout);
    EXPECT_EQ(raw.format(), kImageFormatGrayscale);
    EXPECT_EQ(raw.channels(), 1);
    EXPECT_EQ(raw.stride(), 256);  // rows apart by the alignment, not by the file's rows
    EXPECT_EQ(raw.color_filter_array(), kColorFilterArrayRGBG);
    EXPECT_EQ(raw.white_balance(), (std::vector<float>{2.0f, 1.0f, 1.25f}));
    EXPECT_EQ(raw.black_level(), 64);
    EXPECT_EQ(raw.white_level(), 4000);
    ASSERT_EQ(raw.color_matrix().size(), 9u);
    // White stays white: each row of the camera-to-sRGB matrix sums to 1.
    for (int row = 0; row < 3; ++row) {
      const float* m = raw.color_matrix().data() + 3 * row;
      EXPECT_NEAR(m[0] + m[1] + m[2], 1.0f, 1e-5);
    }
  }
}

TEST(DNGCodecTest, PacksOfTwelveBitsAreWidenedToSixteen) {
  DngLayout layout;
  layout.bits = 12;
  layout.width = 7;  // odd: rows end in the middle of a byte
  layout.preview_first = false;
  const RawImage<unsigned short> raw = decode(dng_test::dng_file(layout), 1);
  EXPECT_EQ(raw.stride(), 7);
  expect_mosaic(raw, layout);
}

// Lossless JPEG strips and tiles as cameras write them decode to exactly
// the samples of the same file written uncompressed.
TEST(DNGCodecTest, LosslessJpegDecodesLikeTheUncompressedFile) {
  struct Case {
    int bits;
    int tile_width, tile_length;  // 0: strips
    int rows_per_strip;
    ljpeg_test::Options jpeg;
  };
  // 10 x 7 pixels: 4 x 4 tiles are cut at the right and bottom; strips of 3
  // rows leave a last strip of 1. Two or four components pack that many
  // columns into one frame column.
  const Case cases[] = {
      {12, 0, 0, 3, {.predictor = 1}},
      {12, 0, 0, 0, {.predictor = 5, .point_transform = 2}},
      {14, 0, 0, 3, {.predictor = 6, .components = 2, .restart_lines = 1}},
      {14, 4, 4, 0, {.predictor = 2, .components = 2}},
      {14, 8, 2, 0, {.predictor = 3, .components = 4, .restart_lines = 1}},
      {16, 4, 4, 0, {.predictor = 7, .components = 2, .restart_lines = 2}},
      {16, 4, 4, 0, {.predictor = 4, .components = 4}},
      {16, 0, 0, 2, {.predictor = 1, .point_transform = 3, .restart_lines = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, tiles " << c.tile_width << "x"
                                    << c.tile_length << ", predictor " << c.jpeg.predictor
                                    << ", " << c.jpeg.components << " components, restart "
                                    << c.jpeg.restart_lines << ", point transform "
                                    << c.jpeg.point_transform);
    DngLayout layout;
    layout.width = 10;
    layout.height = 7;
    layout.bits = c.bits;
    layout.white = (1 << c.bits) - 1;
    layout.tile_width = c.tile_width;
    layout.tile_length = c.tile_length;
    layout.rows_per_strip = c.rows_per_strip;
    layout.jpeg = c.jpeg;
    layout.jpeg.precision = c.bits;
    layout.compression = 7;
    const RawImage<unsigned short> compressed = decode(dng_test::dng_file(layout), 1);
    expect_mosaic(compressed, layout);
    layout.compression = 1;
    const RawImage<unsigned short> plain = decode(dng_test::dng_file(layout), 1);
    EXPECT_EQ(image_test::samples(compressed), image_test::samples(plain));
    EXPECT_EQ(compressed.white_level(), plain.white_level());
  }
}

TEST(DNGCodecTest, ColourMatrixComesFromTheFirstD65Matrix) {
  // The camera is sRGB: its matrix is the inverse of sRGB to XYZ, so the
  // result is the identity.
  DngLayout srgb;
  srgb.matrix1 = dng_test::kXyzToSrgb;
  const std::vector<float> identity = decode(dng_test::dng_file(srgb)).color_matrix();
  const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(identity[i], expected[i], 2e-4) << i;

  // Only illuminant 2 is D65: matrix 2 is taken.
  DngLayout second;
  second.illuminant1 = 17;
  second.illuminant2 = 21;
  second.matrix1 = dng_test::kCameraMatrix;
  second.matrix2 = dng_test::kXyzToSrgb;
  EXPECT_EQ(decode(dng_test::dng_file(second)).color_matrix(), identity);

  DngLayout camera;
  const std::vector<float> from_camera = decode(dng_test::dng_file(camera)).color_matrix();
  EXPECT_NE(from_camera, identity);
}

TEST(DNGCodecTest, RefusesWhatTheRawPipelineCannotUse) {
  struct Case {
    const char* name;
    DngLayout layout;
    const char* condition;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, const char* condition) {
    DngLayout layout;
    change(layout);
    cases.push_back({name, layout, condition});
  };
  add("green, blue / red, green", [](DngLayout& s) { s.cfa = {1, 2, 0, 1}; },
      "cfa == kColorFilterArrayRGBG && \"Unsupported color filter array\"");
  add("red, green / green, blue", [](DngLayout& s) { s.cfa = {0, 1, 1, 2}; },
      "false && \"Unsupported color filter array\"");
  add("8-bit samples", [](DngLayout& s) { s.bits = 8; }, "dng_image.bits_per_sample == 8 * sizeof(dtype)");
  add("two samples per pixel", [](DngLayout& s) { s.samples_per_pixel = 2; },
      "image_format != ImageFormat::kImageFormatNone");
  add("three samples per pixel", [](DngLayout& s) { s.samples_per_pixel = 3; }, "dng_image.samples_per_pixel == 1");
  add("signed samples", [](DngLayout& s) { s.sample_format = 2; },
      "dng_image.sample_format == tinydng::SampleFormat::SAMPLEFORMAT_UINT");
  add("no D65 matrix", [](DngLayout& s) { s.illuminant1 = s.illuminant2 = 17; },
      "false && \"Could not find required color correction matrix\"");
  add("singular matrix", [](DngLayout& s) { s.matrix1 = {1, 2, 3, 2, 4, 6, 0.5, 0.1, 0.7}; },
      "det > kEpsilon || det < -kEpsilon");
  add("matrix row summing to zero", [](DngLayout& s) { s.matrix1 = {0, 0, 0, 0, 1, 0, 0, 0, 1}; },
      "row_sum != 0.0f");
  add("zero as-shot neutral", [](DngLayout& s) { s.neutral = {0.5, 0.0, 0.8}; }, "neutral != 0.0f");
  // The reader leaves such records without samples: the refusal names the
  // compression before a sample check (here the bit depth) blames the file.
  add("lossy JPEG", [](DngLayout& s) { s.compression = 34892; }, "unsupported DNG compression 34892");
  add("deflate, 8-bit", [](DngLayout& s) { s.compression = 8, s.bits = 8; },
      "unsupported DNG compression 8");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decode(dng_test::dng_file(c.layout));
      ADD_FAILURE() << "no exception";
    } catch (const CheckException& e) {
      EXPECT_NE(std::string(e.what()).find(c.condition), std::string::npos) << e.what();
    }
  }
}

// A lossless JPEG DNG whose first strip ends right after its scan header.
std::string corrupt_lossless_jpeg() {
  DngLayout layout;
  layout.compression = 7;
  std::string file = dng_test::dng_file(layout);
  const size_t scan = file.find("\xFF\xDA");
  const size_t data = scan + 2 + (uint8_t(file[scan + 2]) << 8 | uint8_t(file[scan + 3]));
  file.replace(data, 2, "\xFF\xD9");
  return file;
}

TEST(DNGCodecTest, FailedLoadsAndEmptyFilesAreChecked) {
  const struct {
    const char* name;
    std::string bytes;
    const char* condition;
  } cases[] = {
      {"not TIFF", "PNG? no.", "ret check failed"},
      // A valid header whose first IFD offset is 0: no record at all.
      {"no record", std::string("II*\0\0\0\0\0", 8), "!dng_images.empty()"},
      {"lossless JPEG data cut off", corrupt_lossless_jpeg(), "ret check failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decode(c.bytes);
      ADD_FAILURE() << "no exception";
    } catch (const CheckException& e) {
      EXPECT_NE(std::string(e.what()).find(c.condition), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace base
