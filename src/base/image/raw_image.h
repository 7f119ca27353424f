// A 16-bit sensor image with what raw development needs besides the samples.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace base {

template <typename T>
class RawImage;

// Only RawImage<unsigned short> exists.
template <>
class RawImage<unsigned short> : public Image<unsigned short> {
 public:
  // Empty image; white balance {0, 0, 0}, identity colour matrix, levels 0,
  // no mosaic.
  RawImage();

  // Builds the image as Image does, then keeps the vectors (3 gains, 9
  // matrix values row-major, lengths not checked), levels and mosaic. A
  // mosaic with a format other than Grayscale fails the check
  // "(format == kImageFormatGrayscale) || (color_filter_array ==
  // kColorFilterArrayNone)"; nothing is left allocated then.
  RawImage(int width, int height, ImageFormat format,
           ColorFilterArray color_filter_array,
           std::vector<float> white_balance, std::vector<float> color_matrix,
           uint16_t black_level, uint16_t white_level, int alignment);

  // Copies and moves carry the raw fields along with the pixels.
  RawImage(const RawImage& other);
  RawImage(RawImage&& other) noexcept;
  RawImage& operator=(const RawImage& other);
  RawImage& operator=(RawImage&& other);

  // Assignment through an Image reference: when `other` is a RawImage its
  // raw fields come along too; a plain image assigns only the pixels (the
  // raw fields stay when the shape matches and are reset otherwise).
  Image<unsigned short>& operator=(const Image<unsigned short>& other) override;
  Image<unsigned short>& operator=(Image<unsigned short>&& other) override;

  ~RawImage() override;

  // Image::clear, and the raw fields back to their default values.
  void clear() override;

  // Per-channel gains R, G, B.
  const std::vector<float>& white_balance() const { return white_balance_; }
  // Camera to output colour, 3x3 row-major.
  const std::vector<float>& color_matrix() const { return color_matrix_; }
  uint16_t black_level() const { return black_level_; }
  uint16_t white_level() const { return white_level_; }
  ColorFilterArray color_filter_array() const { return color_filter_array_; }

 private:
  void copy_raw_fields(const RawImage& other);
  void reset_raw_fields();

  std::vector<float> white_balance_;
  std::vector<float> color_matrix_;
  uint16_t black_level_ = 0;
  uint16_t white_level_ = 0;
  ColorFilterArray color_filter_array_ = kColorFilterArrayNone;
};

}  // namespace base
