#include "base/image/raw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/check_exception.h"
#include "base/image/gaussian_blur.h"
#include "image_test_util.h"

namespace {

using base::Image;
using base::RawImage;
using image_test::at;
using image_test::samples;

const std::vector<float> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

RawImage<unsigned short> mosaic(int width, int height, uint16_t black, uint16_t white,
                                 uint32_t seed, std::vector<float> gains = {1, 1, 1},
                                 std::vector<float> matrix = kIdentity) {
  RawImage<unsigned short> raw(width, height, base::kImageFormatGrayscale,
                               base::kColorFilterArrayNone, gains, matrix, black, white, 8);
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> sample(0, 4095);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) raw.data()[y * raw.stride() + x] = sample(generator);
  return raw;
}

TEST(ProcessRawTest, MisuseFailsItsCheck) {
  const RawImage<unsigned short> odd_width = mosaic(5, 4, 0, 4095, 1);
  const RawImage<unsigned short> odd_height = mosaic(4, 3, 0, 4095, 1);
  const RawImage<unsigned short> even = mosaic(4, 4, 0, 4095, 1);
  EXPECT_THROW(base::process_raw(odd_width, base::kImageFormatRGB), base::CheckException);
  EXPECT_THROW(base::process_raw(odd_height, base::kImageFormatRGB), base::CheckException);
  for (base::ImageFormat format : {base::kImageFormatGrayscale, base::kImageFormatBGRA})
    EXPECT_THROW(base::process_raw(even, format), base::CheckException);
  // Too few gains or matrix values would be read past their vectors.
  EXPECT_THROW(base::process_raw(mosaic(4, 4, 0, 4095, 1, {1, 1}), base::kImageFormatRGB),
               base::CheckException);
  EXPECT_THROW(base::process_raw(mosaic(4, 4, 0, 4095, 1, {1, 1, 1}, {1, 0, 0}),
                                 base::kImageFormatRGB),
               base::CheckException);
  try {
    base::process_raw(odd_width, base::kImageFormatRGB);
  } catch (const base::CheckException& e) {
    EXPECT_NE(std::string(e.what()).find("width % 2 == 0"), std::string::npos) << e.what();
  }
}

TEST(ProcessRawTest, EmptyImageGivesAnEmptyResult) {
  const Image<unsigned char> out = base::process_raw(mosaic(0, 4, 0, 4095, 1), base::kImageFormatRGBA);
  EXPECT_EQ(out.width(), 0);
  EXPECT_EQ(out.height(), 4);
  EXPECT_EQ(out.format(), base::kImageFormatRGBA);
}

// One border cell: all four pixels share red and blue, and with no middle
// row the result is the blurred toned picture.
TEST(ProcessRawTest, TwoByTwoIsOneBorderCell) {
  RawImage<unsigned short> raw = mosaic(2, 2, 0, 1000, 1);
  raw.data()[0] = 200;               // blue
  raw.data()[1] = 500;               // green 1
  raw.data()[raw.stride()] = 700;    // green 2
  raw.data()[raw.stride() + 1] = 900;  // red
  const Image<unsigned char> out = base::process_raw(raw, base::kImageFormatRGB);
  EXPECT_EQ(out.alignment(), 256);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(at(out, x, y, 0), at(out, 0, 0, 0));
      EXPECT_EQ(at(out, x, y, 2), at(out, 0, 0, 2));
    }
  // Red is the brightest channel: the white point maps it to 255 before
  // the blur (which takes 1 off a uniform 255).
  EXPECT_GE(at(out, 0, 0, 0), 250);
  EXPECT_LT(at(out, 0, 0, 2), at(out, 0, 0, 0));
  EXPECT_LT(at(out, 1, 0, 1), at(out, 0, 1, 1));  // green 1 darker than green 2
}

TEST(ProcessRawTest, EqualLevelsGiveBlack) {
  for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
    const Image<unsigned char> out = base::process_raw(mosaic(12, 10, 64, 64, 3), format);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(at(out, x, y, c), 0);
        if (format == base::kImageFormatRGBA) {
          ASSERT_GE(at(out, x, y, 3), 254);
        }
      }
  }
}

// RGB and RGBA develop the same colours up to the blur, whose body can
// differ between three and four channels (the portable one for RGB); alpha
// is 255 through the tone curve and stays near it.
TEST(ProcessRawTest, RgbAndRgbaShareTheirColours) {
  const RawImage<unsigned short> raw =
      mosaic(24, 18, 100, 4000, 7, {1.8f, 1.0f, 1.4f},
             {1.6f, -0.4f, -0.2f, -0.2f, 1.5f, -0.3f, 0.0f, -0.5f, 1.5f});
  const Image<unsigned char> rgb = base::process_raw(raw, base::kImageFormatRGB);
  const Image<unsigned char> rgba = base::process_raw(raw, base::kImageFormatRGBA);
  ASSERT_EQ(rgb.width(), 24);
  ASSERT_EQ(rgba.height(), 18);
  int total = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 24; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int difference = std::abs(at(rgb, x, y, c) - at(rgba, x, y, c));
        ASSERT_LE(difference, 9) << x << "," << y;
        total += difference;
      }
      ASSERT_GE(at(rgba, x, y, 3), 254);
    }
  EXPECT_LT(total, 24 * 18 * 3);  // under one level per sample on average
  // The same call twice gives the same bytes.
  EXPECT_EQ(samples(base::process_raw(raw, base::kImageFormatRGB)), samples(rgb));
}

// A uniform mosaic develops to the white point everywhere (255 in every
// channel before the blur), so the result is this processor's blur of a
// uniform 255 picture, unchanged by the sharpening.
TEST(ProcessRawTest, UniformMosaicIsTheBlurOfWhite) {
  for (base::ImageFormat format : {base::kImageFormatRGB, base::kImageFormatRGBA}) {
    RawImage<unsigned short> raw = mosaic(16, 12, 64, 1024, 1);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) raw.data()[y * raw.stride() + x] = 700;
    const Image<unsigned char> white =
        image_test::make_image(16, 12, format, 256, [](int, int, int) { return 255; });
    EXPECT_EQ(samples(base::process_raw(raw, format)), samples(base::gaussian_blur(white, 2)));
  }
}

TEST(ProcessRawTest, ToneTable) {
  EXPECT_EQ(base::raw_tone_table_entry(0), 0.0f);
  EXPECT_EQ(base::raw_tone_table_entry(1023), 1.0f);
  EXPECT_EQ(base::raw_tone_table_entry(512), 0.730064f);
  const std::pair<int, float> overrides[] = {
      {25, 0.185056f},  {63, 0.281681f},  {93, 0.336233f},  {136, 0.399637f},
      {137, 0.400970f}, {317, 0.587111f}, {596, 0.782259f}, {600, 0.784640f},
      {673, 0.826678f}, {819, 0.903847f}, {884, 0.935775f}, {885, 0.936256f},
      {900, 0.943435f}, {915, 0.950550f}, {955, 0.969218f}, {983, 0.982033f}};
  for (const auto& [i, v] : overrides) EXPECT_EQ(base::raw_tone_table_entry(i), v) << i;
}

}  // namespace
