// Small raw camera files for the DNG decoder tests, laid out as cameras do:
// a reduced-resolution RGB preview in IFD0 with the file-wide colour tags,
// the full-resolution mosaic in a SubIFD.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kits/dng/lossless_jpeg_encoder.h"
#include "kits/dng/tiff_writer.h"

namespace dng_test {

// XYZ (D65) to linear sRGB: used as a camera matrix it makes the camera
// exactly sRGB.
inline const std::vector<double> kXyzToSrgb = {3.2404542, -1.5371385, -0.4985314,
                                               -0.9692660, 1.8760108, 0.0415560,
                                               0.0556434,  -0.2040259, 1.0572252};
// Some camera: XYZ to camera, not orthogonal to anything.
inline const std::vector<double> kCameraMatrix = {0.6722, -0.0635, -0.0963, -0.4287, 1.2460,
                                                  0.2028, -0.0908, 0.2162,  0.5668};

struct DngLayout {
  int width = 6;
  int height = 4;
  int bits = 16;
  int samples_per_pixel = 1;
  int sample_format = 1;
  // The tag's value; with 7 the strips or tiles are coded with `jpeg`
  // (whose precision, when 0, is `bits`), otherwise written uncompressed.
  int compression = 1;
  ljpeg_test::Options jpeg{.precision = 0};
  // Tiles when tile_width > 0, else strips of rows_per_strip rows (0: one).
  int tile_width = 0;
  int tile_length = 0;
  int rows_per_strip = 0;
  std::vector<int64_t> cfa = {2, 1, 1, 0};
  int illuminant1 = 21;
  int illuminant2 = 17;
  std::vector<double> matrix1 = kCameraMatrix;
  std::vector<double> matrix2 = kXyzToSrgb;
  std::vector<double> neutral = {0.5, 1.0, 0.8};
  int black = 64;
  int white = 4000;
  bool preview_first = true;  // false: the mosaic alone, in IFD0
  bool big_endian = false;
};

// Sample i of the mosaic (row-major), within `bits`.
inline uint16_t mosaic_sample(size_t i, int bits) {
  return static_cast<uint16_t>((i * 2654435761u >> 7) & ((1u << bits) - 1));
}

// Sample i of the layout's mosaic: the point transform of its JPEG coding
// keeps only the high bits, so the low ones are 0 whatever the compression.
inline uint16_t layout_sample(const DngLayout& layout, size_t i) {
  return static_cast<uint16_t>(mosaic_sample(i, layout.bits) >> layout.jpeg.point_transform
                                                              << layout.jpeg.point_transform);
}

inline std::string dng_file(const DngLayout& layout) {
  using namespace tiff_test;
  Ifd raw;
  raw.add(254, kLong, {0})
      .add(256, kLong, {layout.width})
      .add(257, kLong, {layout.height})
      .add(258, kShort, std::vector<int64_t>(layout.samples_per_pixel, layout.bits))
      .add(259, kShort, {layout.compression})
      .add(262, kShort, {32803})  // CFA
      .add(277, kShort, {layout.samples_per_pixel})
      .add(339, kShort, {layout.sample_format})
      .add(33421, kShort, {2, 2})
      .add(33422, kByte, layout.cfa)
      .add(50714, kShort, {layout.black})
      .add(50717, kShort, {layout.white});
  const int row_samples = layout.width * layout.samples_per_pixel;
  std::vector<uint16_t> samples;
  for (size_t i = 0; i < size_t(row_samples) * layout.height; ++i)
    samples.push_back(layout_sample(layout, i));
  const bool tiled = layout.tile_width > 0;
  const int chunk_rows = tiled ? layout.tile_length
                               : layout.rows_per_strip > 0 ? layout.rows_per_strip : layout.height;
  const int chunk_row_samples = tiled ? layout.tile_width * layout.samples_per_pixel : row_samples;
  if (tiled)
    raw.add(322, kLong, {layout.tile_width}).add(323, kLong, {layout.tile_length});
  else
    raw.add(278, kLong, {chunk_rows});
  raw.tiled = tiled;
  if (layout.compression == 7) {
    ljpeg_test::Options jpeg = layout.jpeg;
    if (jpeg.precision == 0) jpeg.precision = layout.bits;
    raw.chunks = ljpeg_test::encode_chunks(samples, row_samples, layout.height, chunk_row_samples,
                                           chunk_rows, tiled, jpeg);
  } else {
    // Padding beyond the image's right and bottom edges reads as 0.
    for (int y0 = 0; y0 < layout.height; y0 += chunk_rows)
      for (int x0 = 0; x0 < row_samples; x0 += chunk_row_samples) {
        std::vector<uint16_t> chunk;
        const int rows = tiled ? chunk_rows : std::min(chunk_rows, layout.height - y0);
        for (int r = 0; r < rows; ++r)
          for (int k = 0; k < chunk_row_samples; ++k)
            chunk.push_back(y0 + r < layout.height && x0 + k < row_samples
                                ? samples[size_t(y0 + r) * row_samples + x0 + k]
                                : 0);
        raw.chunks.push_back(pack_rows(chunk, chunk_row_samples, layout.bits, layout.big_endian));
      }
  }

  Ifd colour = layout.preview_first ? Ifd() : raw;
  colour.add(50778, kShort, {layout.illuminant1})
      .add(50779, kShort, {layout.illuminant2})
      .add_rationals(50721, kSRational, layout.matrix1, 10000000)
      .add_rationals(50722, kSRational, layout.matrix2, 10000000)
      .add_rationals(50728, kRational, layout.neutral);
  if (layout.preview_first) {
    // A 2 x 1 RGB preview, 8 bits.
    colour.add(254, kLong, {1})
        .add(256, kLong, {2})
        .add(257, kLong, {1})
        .add(258, kShort, {8, 8, 8})
        .add(259, kShort, {1})
        .add(277, kShort, {3});
    colour.chunks.push_back(std::string("\x10\x20\x30\x40\x50\x60", 6));
    colour.sub_ifds.push_back(raw);
  }
  return Writer(layout.big_endian).build({colour});
}

}  // namespace dng_test
