/*
 * Owns the pixel memory of the raster images: sizes are computed in 64 bits and checked before a
 * field is set, and the buffer is then sized from the stored fields. allocate() therefore has to
 * follow the field assignments, and needs data_ to be null because it does not free an old buffer.
 * A moved-from image keeps its fields with data_ null, which is why the copies test the pointer
 * and not the size.
 */
#include "base/image/image.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/memory.h"
#include "base/system_basics.h"

namespace base {

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();

}  // namespace

// Widths come from file headers, so the product is formed in 64 bits and
// refused instead of wrapping into a small buffer.
int image_stride(int width, int channels, int alignment) {
  // Comes first because alignment is the divisor below.
  if (alignment <= 0 || width < 0 || channels < 0)
    throw std::runtime_error(fmt::format(
        "Image row of {} x {} samples with alignment {} is invalid", width,
        channels, alignment));
  const int64_t samples = int64_t{width} * channels;
  // Rounds up by integer division: 10 pixels of 3 channels with alignment 16 are 30 samples, (30 +
  // 15) / 16 = 2, so the stride is 32.
  const int64_t stride = (samples + alignment - 1) / alignment * alignment;
  if (stride > kMaxInt)
    throw std::runtime_error(fmt::format(
        "Image row of {} x {} samples with alignment {} is too large", width,
        channels, alignment));
  return static_cast<int>(stride);
}

template <typename T>
Image<T>::Image() = default;

template <typename T>
Image<T>::Image(int width, int height, ImageFormat format, int alignment) {
  const int channels = format_channels(format);
  const int stride = image_stride(width, channels, alignment);
  // The limit counts samples, not bytes, so a float image may take four times as many bytes;
  // bytes() multiplies in size_t.
  if (height < 0 || int64_t{height} * stride > kMaxInt)
    throw std::runtime_error(fmt::format(
        "Image of {} rows of {} samples is too large", height, stride));
  width_ = width;
  height_ = height;
  channels_ = channels;
  format_ = format;
  alignment_ = alignment;
  stride_ = stride;
  allocate();
}

template <typename T>
Image<T>::Image(const Image& other) {
  copy_fields(other);
  if (other.data_ != nullptr) {
    allocate();
    if (data_ != nullptr) std::memcpy(data_, other.data_, bytes());
  }
}

template <typename T>
Image<T>::Image(Image&& other) noexcept {
  copy_fields(other);
  data_ = other.data_;
  other.data_ = nullptr;
}

template <typename T>
Image<T>& Image<T>::operator=(const Image& other) {
  if (this == &other) return *this;
  // Reusing the buffer needs both pointers: a moved-from image can match in all six fields and
  // still have no memory to copy to or from.
  if (width_ == other.width_ && height_ == other.height_ &&
      channels_ == other.channels_ && format_ == other.format_ &&
      alignment_ == other.alignment_ && stride_ == other.stride_ &&
      data_ != nullptr && other.data_ != nullptr) {
    std::memcpy(data_, other.data_, bytes());
    return *this;
  }
  clear();
  copy_fields(other);
  if (other.data_ != nullptr) {
    allocate();
    if (data_ != nullptr) std::memcpy(data_, other.data_, bytes());
  }
  return *this;
}

template <typename T>
Image<T>& Image<T>::operator=(Image&& other) {
  if (this == &other) return *this;
  // Frees the old buffer, which would leak once data_ is overwritten.
  clear();
  copy_fields(other);
  data_ = other.data_;
  other.data_ = nullptr;
  return *this;
}

template <typename T>
Image<T>::~Image() {
  release();
}

template <typename T>
void Image<T>::clear() {
  width_ = 0;
  height_ = 0;
  channels_ = 0;
  format_ = kImageFormatNone;
  alignment_ = 0;
  stride_ = 0;
  release();
}

template <typename T>
size_t Image<T>::bytes() const {
  return static_cast<size_t>(height_) * static_cast<size_t>(stride_) *
         sizeof(T);
}

template <typename T>
void Image<T>::copy_fields(const Image& other) {
  width_ = other.width_;
  height_ = other.height_;
  channels_ = other.channels_;
  format_ = other.format_;
  alignment_ = other.alignment_;
  stride_ = other.stride_;
}

template <typename T>
void Image<T>::allocate() {
  const size_t size = bytes();
  data_ = size == 0 ? nullptr
                    : static_cast<T*>(detail::aligned_alloc(
                          size, static_cast<size_t>(page_size())));
}

template <typename T>
void Image<T>::release() {
  if (data_ != nullptr) {
    aligned_free(data_);
    // Null keeps the destructor from freeing the buffer again after clear().
    data_ = nullptr;
  }
}

// The members are defined here and not in the header, so a further sample type needs its own line
// here to link.
template class Image<unsigned char>;
template class Image<unsigned short>;
template class Image<float>;

}  // namespace base
