// The raster image container: one page-aligned buffer of rows, channels
// interleaved. Sample c of pixel (x, y) is data()[y * stride() + x *
// channels() + c]; the samples between width * channels and stride of each
// row are copied with the image but carry no meaning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/image/image_format.h"

namespace base {

// Samples per row: width * channels rounded up to a multiple of
// `alignment`, computed in 64 bits. Throws std::runtime_error when
// `alignment` is 0 or below, `width` or `channels` is negative, or the
// stride does not fit a 32-bit int.
int image_stride(int width, int channels, int alignment);

// Instantiated for unsigned char, unsigned short and float.
template <typename T>
class Image {
 public:
  // Empty: every field 0 except alignment 256, no buffer.
  Image();

  // A width x height image in `format` (channels from format_channels, which
  // fails its check for None and Native), rows image_stride(width, channels,
  // alignment) samples apart; the buffer is page-aligned, not initialised.
  // Throws std::runtime_error for a negative size, an alignment of 0 or
  // below, or a stride or sample count that does not fit a 32-bit int. An
  // image of zero width or height holds no buffer.
  Image(int width, int height, ImageFormat format, int alignment);

  // A copy with its own buffer (same six fields, same bytes).
  Image(const Image& other);

  // Takes other's fields and buffer; other keeps its fields, holds no buffer.
  Image(Image&& other) noexcept;

  // Same six fields: copies the bytes into this buffer (no allocation).
  // Otherwise clear() (virtually), take other's six fields and a new buffer
  // holding a copy of other's bytes. Self-assignment changes nothing.
  virtual Image& operator=(const Image& other);

  // clear() (virtually), then take other's six fields and buffer; other
  // keeps its fields but holds no buffer.
  virtual Image& operator=(Image&& other);

  // Releases the buffer.
  virtual ~Image();

  // Zeroes all six fields (alignment too) and releases the buffer.
  virtual void clear();

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  ImageFormat format() const { return format_; }
  int alignment() const { return alignment_; }
  int stride() const { return stride_; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  // height * stride * sizeof(T).
  size_t bytes() const;

  // The largest sample value: 255, 65535, or 1.0 for float.
  static constexpr T maximum() {
    if constexpr (sizeof(T) == 1)
      return T(255);
    else if constexpr (sizeof(T) == 2)
      return T(65535);
    else
      return T(1);
  }

 protected:
  // Takes other's six fields (not the buffer).
  void copy_fields(const Image& other);
  // A new page-aligned buffer of bytes() bytes, or null when that is 0.
  void allocate();
  // Releases the buffer (if any) and sets the pointer to null.
  void release();

  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  ImageFormat format_ = kImageFormatNone;
  int alignment_ = 256;
  int stride_ = 0;
  T* data_ = nullptr;
};

extern template class Image<unsigned char>;
extern template class Image<unsigned short>;
extern template class Image<float>;

}  // namespace base
