/*
 * Pairs a host image with a device image and keeps their geometry equal. Width, height and stride
 * describe the device side: outputs and device-only images fix them in the constructor, while
 * inputs leave them at zero until allocate_device copies them from the host image. Transfers
 * towards the device then insist that the host image still matches, whereas transfers back reshape
 * it first. The direct and the queued transfers follow the same two rules.
 */
#include "thorium/image_buffer.h"

#include "base/image/png_codec.h"

namespace thorium {

namespace {

base::ImageFormat host_format_of(uint32_t format) {
  switch (format) {
    case 1:
    case 3:
      return base::kImageFormatRGBA;
    case 2:
    case 4:
      return base::kImageFormatGrayscale;
    default:
      THORIUM_CHECK(false);
  }
  // Not reached, since the failed check throws; it only gives every path a return value.
  return base::kImageFormatNone;
}

}  // namespace

template <typename T>
ImageBuffer<T>::ImageBuffer(BufferAccess access, uint32_t flags, uint32_t format, int width,
                            int height, int alignment, bool buffer_backed, bool host_memory)
    : AbstractBuffer(access, flags),
      format_(format),
      host_image_format_(host_format_of(format)),
      width_(width),
      height_(height),
      alignment_(alignment),
      buffer_backed_(buffer_backed),
      host_memory_(host_memory) {
  if (access == kInput || access == kInputOutput) {
    // Zero marks the geometry as not yet known, which size and allocate_device test for; the
    // width, height and alignment arguments have no effect on an input's layout.
    width_ = height_ = stride_ = 0;
    host_buffer_ = base::Image<T>(0, 0, host_image_format_, 256);
    return;
  }
  THORIUM_CHECK(width_ > 0 && height_ > 0 && alignment_ > 0);
  // 64-bit rounding; a pitch beyond 32 bits throws instead of wrapping.
  stride_ = base::image_stride(width_, base::format_channels(host_image_format_), alignment_);
  // For example, 100 RGBA pixels take 400 bytes, so an alignment of 256 gives a stride of 512. A
  // kDevice image gets no host pixels here; read and download allocate them on demand.
  if (access == kOutput) host_buffer_ = base::Image<T>(width_, height_, host_image_format_, alignment_);
}

template <typename T>
ImageBuffer<T>::~ImageBuffer() {
  device_buffer_.reset();
  device_pixels_.reset();
}

template <typename T>
bool ImageBuffer<T>::do_host_and_device_match() const {
  return host_buffer_.width() == width_ && host_buffer_.height() == height_ &&
         host_buffer_.stride() == stride_;
}

template <typename T>
size_t ImageBuffer<T>::size() const {
  if (width_ >= 1 && height_ >= 1) {
    if (access_ != kDevice) THORIUM_CHECK(do_host_and_device_match());
    // Widened before multiplying: a stride of 65536 and a height of 32768 give 2^31, which a
    // 32-bit int cannot hold.
    return static_cast<size_t>(stride_) * static_cast<size_t>(height_);
  }
  return static_cast<size_t>(host_buffer_.stride()) * static_cast<size_t>(host_buffer_.height());
}

template <typename T>
void ImageBuffer<T>::allocate_device(Device* device) {
  if (access_ != kDevice) THORIUM_CHECK(host_buffer_.format() == host_image_format_);
  int device_width = width_;
  int device_height = height_;
  int device_stride = stride_;
  int device_alignment = alignment_;
  // An input takes the else branch on its first allocation only. That call stores the geometry, so
  // allocating again after reshaping the host image fails the match check.
  if (width_ >= 1 && height_ >= 1) {
    if (access_ != kDevice) THORIUM_CHECK(do_host_and_device_match());
  } else {
    device_width = host_buffer_.width();
    device_height = host_buffer_.height();
    device_stride = host_buffer_.stride();
    device_alignment = host_buffer_.alignment();
  }
  // An input whose host image was never filled stops here.
  THORIUM_CHECK(device_width > 0 && device_height > 0 && device_stride > 0);

  // Both are locals so that a throw during creation leaves the members as they were; the image is
  // declared second and so is destroyed before the pixels under it.
  std::unique_ptr<base::Image<T>> pixels;
  std::unique_ptr<DeviceImageBuffer> created;
  if (host_memory_) {
    // The device image gets pixels of its own, laid out as the host image,
    // so the workload may reshape or replace the host image at any time.
    pixels = access_ == kDevice
                 ? std::make_unique<base::Image<T>>(device_width, device_height,
                                                    host_image_format_, device_alignment)
                 : std::make_unique<base::Image<T>>(host_buffer_);
    created.reset(device->create_image(pixels->data(), static_cast<int32_t>(format_),
                                       device_width, device_height, device_stride, flags_,
                                       buffer_backed_));
  } else {
    created.reset(device->create_image(static_cast<int32_t>(format_), device_width,
                                       device_height, device_stride, flags_, buffer_backed_));
  }
  // The order matters on reallocation: this assignment deletes the old device image while its old
  // pixels still exist, and the next one frees them.
  device_buffer_ = std::move(created);
  device_pixels_ = std::move(pixels);
  alignment_ = device_alignment;
  width_ = device_width;
  height_ = device_height;
  stride_ = device_stride;
}

template <typename T>
size_t ImageBuffer<T>::write() {
  THORIUM_CHECK(do_host_and_device_match());
  device_buffer_->write(host_buffer_.data(), host_buffer_.width(), host_buffer_.height());
  return size_in_bytes();
}

template <typename T>
size_t ImageBuffer<T>::read() {
  allocate_host();
  device_buffer_->read(host_buffer_.data(), host_buffer_.width(), host_buffer_.height());
  return size_in_bytes();
}

template <typename T>
void ImageBuffer<T>::upload(Queue* queue) {
  THORIUM_CHECK(do_host_and_device_match());
  queue->write_image(device_buffer_.get(), host_buffer_.data(), host_buffer_.width(),
                     host_buffer_.height());
}

template <typename T>
void ImageBuffer<T>::download(Queue* queue) {
  // Has to come before the pointer below is taken, because reshaping replaces the pixels that the
  // queue will write to.
  allocate_host();
  queue->read_image(device_buffer_.get(), host_buffer_.data(), host_buffer_.width(),
                    host_buffer_.height());
}

template <typename T>
bool ImageBuffer<T>::save(const std::string& path) {
  read();
  return base::write_png(host_buffer_, path);
}

template <typename T>
void ImageBuffer<T>::allocate_host() {
  // Alignment is compared rather than stride: 64 RGBA pixels have a stride of 256 at alignment 128
  // or 256, yet such a difference still reallocates.
  if (host_buffer_.width() == width_ && host_buffer_.height() == height_ &&
      host_buffer_.channels() == base::format_channels(host_image_format_) &&
      host_buffer_.alignment() == alignment_)
    return;
  host_buffer_ = base::Image<T>(width_, height_, host_image_format_, alignment_);
}

template class ImageBuffer<unsigned char>;

}  // namespace thorium
