/*
 * Keeps a sensor image's gains, matrix, levels and mosaic in step with its pixels through copies,
 * moves, assignments and clearing. The pixel work is left to Image, and two private helpers copy
 * or reset the raw fields around it. Assignment through an Image reference finds the real type at
 * run time and forwards to the matching overload.
 */
#include "base/image/raw_image.h"

#include <utility>

#include "base/check_exception.h"

namespace base {

namespace {

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

RawImage<unsigned short>::RawImage()
    : white_balance_(3, 0.0f), color_matrix_(kIdentity, kIdentity + 9) {}

RawImage<unsigned short>::RawImage(int width, int height, ImageFormat format,
                                   ColorFilterArray color_filter_array,
                                   std::vector<float> white_balance,
                                   std::vector<float> color_matrix,
                                   uint16_t black_level, uint16_t white_level,
                                   int alignment)
    : Image<unsigned short>(width, height, format, alignment),
      white_balance_(std::move(white_balance)),
      color_matrix_(std::move(color_matrix)),
      black_level_(black_level),
      white_level_(white_level),
      color_filter_array_(color_filter_array) {
  // A mosaic carries one sample per pixel.
  BASE_CHECK((format == kImageFormatGrayscale) ||
             (color_filter_array == kColorFilterArrayNone));
}

RawImage<unsigned short>::RawImage(const RawImage& other)
    : Image<unsigned short>(other) {
  copy_raw_fields(other);
}

// The base takes only the pixel part of `other`, so its raw fields can still be read afterwards.
// The vectors of `other` end up empty, which process_raw rejects until they are filled again.
RawImage<unsigned short>::RawImage(RawImage&& other) noexcept
    : Image<unsigned short>(std::move(other)),
      white_balance_(std::move(other.white_balance_)),
      color_matrix_(std::move(other.color_matrix_)),
      black_level_(other.black_level_),
      white_level_(other.white_level_),
      color_filter_array_(other.color_filter_array_) {}

RawImage<unsigned short>& RawImage<unsigned short>::operator=(
    const RawImage& other) {
  if (this == &other) return *this;
  Image<unsigned short>::operator=(other);
  // Comes after the pixels because assigning a different shape can reset the raw fields, which
  // would wipe values copied earlier.
  copy_raw_fields(other);
  return *this;
}

RawImage<unsigned short>& RawImage<unsigned short>::operator=(
    RawImage&& other) {
  if (this == &other) return *this;
  Image<unsigned short>::operator=(std::move(other));
  copy_raw_fields(other);
  return *this;
}

Image<unsigned short>& RawImage<unsigned short>::operator=(
    const Image<unsigned short>& other) {
  // `*this = *raw` picks the RawImage overload, so this does not call itself again.
  if (const auto* raw = dynamic_cast<const RawImage*>(&other))
    return *this = *raw;
  return Image<unsigned short>::operator=(other);
}

Image<unsigned short>& RawImage<unsigned short>::operator=(
    Image<unsigned short>&& other) {
  // raw is an lvalue, so without std::move the copying overload would be chosen.
  if (auto* raw = dynamic_cast<RawImage*>(&other))
    return *this = std::move(*raw);
  return Image<unsigned short>::operator=(std::move(other));
}

RawImage<unsigned short>::~RawImage() = default;

void RawImage<unsigned short>::clear() {
  reset_raw_fields();
  // The qualified name calls the base version; a plain clear() would recurse.
  Image<unsigned short>::clear();
}

// A new raw field has to be added here, in reset_raw_fields and in the move constructor's list.
void RawImage<unsigned short>::copy_raw_fields(const RawImage& other) {
  white_balance_ = other.white_balance_;
  color_matrix_ = other.color_matrix_;
  black_level_ = other.black_level_;
  white_level_ = other.white_level_;
  color_filter_array_ = other.color_filter_array_;
}

void RawImage<unsigned short>::reset_raw_fields() {
  // assign() reuses the vectors' storage when it is large enough.
  white_balance_.assign(3, 0.0f);
  color_matrix_.assign(kIdentity, kIdentity + 9);
  black_level_ = 0;
  white_level_ = 0;
  color_filter_array_ = kColorFilterArrayNone;
}

}  // namespace base
