// Fixtures for the image tests: images filled by formula and PNG files of
// every kind written with libpng itself.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/image/image.h"

namespace image_test {

// An 8-bit image whose sample c of pixel (x, y) is value(x, y, c).
inline base::Image<unsigned char> make_image(
    int width, int height, base::ImageFormat format, int alignment,
    const std::function<int(int, int, int)>& value) {
  base::Image<unsigned char> image(width, height, format, alignment);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < image.channels(); ++c)
        image.data()[y * image.stride() + x * image.channels() + c] =
            static_cast<unsigned char>(value(x, y, c));
  return image;
}

// Sample c of pixel (x, y), ignoring the row padding.
template <typename T>
T at(const base::Image<T>& image, int x, int y, int c) {
  return image.data()[static_cast<size_t>(y) * image.stride() + x * image.channels() + c];
}

// The meaningful samples, row after row, without padding.
template <typename T>
std::vector<T> samples(const base::Image<T>& image) {
  std::vector<T> out;
  for (int y = 0; y < image.height(); ++y)
    for (int i = 0; i < image.width() * image.channels(); ++i)
      out.push_back(image.data()[static_cast<size_t>(y) * image.stride() + i]);
  return out;
}

struct PngLayout {
  int width = 0;
  int height = 0;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;  // tRNS of a palette file
  std::optional<png_color_16> transparent;  // tRNS of a grey or RGB file
  // width * height * channels samples of bit_depth bits (palette indices for
  // palette files).
  std::vector<uint16_t> samples;
};

inline PngLayout png_layout(int width, int height, int color_type, int bit_depth = 8) {
  PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.color_type = color_type;
  layout.bit_depth = bit_depth;
  return layout;
}

inline int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// A libpng write struct that appends what it writes to `out`; the caller
// destroys it.
inline png_structp png_writer(std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_set_write_fn(
      png, out,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
      },
      nullptr);
  return png;
}

// The PNG file that libpng writes for `layout`.
inline std::string png_file(const PngLayout& layout) {
  std::string out;
  png_structp png = image_test::png_writer(&out);
  png_infop info = png_create_info_struct(png);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty())
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.palette_alpha.empty())
    png_set_tRNS(png, info, layout.palette_alpha.data(),
                 static_cast<int>(layout.palette_alpha.size()), nullptr);
  if (layout.transparent) png_set_tRNS(png, info, nullptr, 0, &*layout.transparent);
  png_write_info(png, info);

  const int row_samples = layout.width * png_channels(layout.color_type);
  const size_t row_bytes = (static_cast<size_t>(row_samples) * layout.bit_depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(layout.height, std::vector<png_byte>(row_bytes, 0));
  for (int y = 0; y < layout.height; ++y) {
    for (int i = 0; i < row_samples; ++i) {
      const uint16_t v = layout.samples[static_cast<size_t>(y) * row_samples + i];
      png_byte* row = rows[y].data();
      if (layout.bit_depth == 16) {
        row[2 * i] = static_cast<png_byte>(v >> 8);
        row[2 * i + 1] = static_cast<png_byte>(v);
      } else if (layout.bit_depth == 8) {
        row[i] = static_cast<png_byte>(v);
      } else {
        const int bit = i * layout.bit_depth;
        row[bit / 8] |= static_cast<png_byte>(v << (8 - layout.bit_depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline const uint8_t* bytes(const std::string& file) {
  return reinterpret_cast<const uint8_t*>(file.data());
}

// The samples a decoder gives for one (r, g, b, a) pixel in `format`:
// grey by the integer luma weights, RGB, RGBA, or BGRA for any other format.
inline std::vector<int> expected_pixel(base::ImageFormat format, int r, int g, int b, int a) {
  switch (format) {
    case base::kImageFormatGrayscale:
      return {int((9798u * r + 19235u * g + 3735u * b) >> 15)};
    case base::kImageFormatRGB:
      return {r, g, b};
    case base::kImageFormatRGBA:
      return {r, g, b, a};
    default:
      return {b, g, r, a};
  }
}

}  // namespace image_test
