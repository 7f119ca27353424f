// Small raw camera files for the DNG decoder tests, laid out as cameras do:
// a reduced-resolution RGB preview in IFD0 with the file-wide colour tags,
// the full-resolution mosaic in a SubIFD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  int compression = 1;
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
      .add(278, kLong, {layout.height})
      .add(339, kShort, {layout.sample_format})
      .add(33421, kShort, {2, 2})
      .add(33422, kByte, layout.cfa)
      .add(50714, kShort, {layout.black})
      .add(50717, kShort, {layout.white});
  const int row_samples = layout.width * layout.samples_per_pixel;
  std::vector<uint16_t> samples;
  for (size_t i = 0; i < size_t(row_samples) * layout.height; ++i)
    samples.push_back(mosaic_sample(i, layout.bits));
  raw.chunks.push_back(pack_rows(samples, row_samples, layout.bits, layout.big_endian));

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
