// Host-mirrored images: a host Image that the workload fills and reads,
// paired with a device image that kernels use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/image/image.h"
#include "thorium/buffer.h"

namespace thorium {

// Built for T = unsigned char only. Sizes are in bytes (size() equals
// size_in_bytes()). Format codes 1 and 3 give an RGBA host image, 2 and 4 a
// grayscale one; the code goes to the device unchanged.
template <typename T>
class ImageBuffer : public AbstractBuffer {
 public:
  // A format outside 1..4 fails a check. kInput and kInputOutput take their
  // geometry from the host image at allocation (it starts empty, in the
  // format's channels). kOutput and kDevice fix width x height now (each and
  // alignment > 0, a check), rows padded to `alignment` bytes; kOutput's
  // host image is allocated at once, not cleared. host_memory: the device
  // image lies over host memory that this buffer keeps for it, apart from
  // the host image, so reshaping or replacing the host image cannot leave
  // the device image over freed pixels.
  ImageBuffer(BufferAccess access, uint32_t flags, uint32_t format, int width, int height,
              int alignment, bool buffer_backed, bool host_memory);
  // Deletes the device image, then the memory under it.
  ~ImageBuffer() override;

  size_t size() const override;
  size_t size_in_bytes() const override { return size(); }
  // The geometry is the declared one, which the host image must match
  // (except for kDevice), or else the host image's; the host image must be
  // of the format's kind and the geometry not empty (checks).
  void allocate_device(Device* device) override;
  size_t write() override;
  size_t read() override;
  void upload(Queue* queue) override;
  void download(Queue* queue) override;
  // Reads the device image and writes the host image as PNG; write_png's
  // result.
  bool save(const std::string& path) override;
  // Reshapes the host image to the device geometry when its width, height,
  // channels or alignment differ (the old pixels are freed).
  void allocate_host() override;

  // The host image; once allocated, keep the device geometry for write and
  // upload, and keep it in place while a recorded transfer is pending.
  base::Image<T>& host() { return host_buffer_; }
  const base::Image<T>& host() const { return host_buffer_; }
  // The device image for kernel arguments; null before allocation.
  DeviceImageBuffer* device_buffer() const { return device_buffer_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Row pitch in bytes.
  int stride() const { return stride_; }
  // The host image's format for this device format, also for kDevice
  // images, which have no host image.
  base::ImageFormat host_format() const { return host_image_format_; }

 private:
  bool do_host_and_device_match() const;

  uint32_t format_;
  base::ImageFormat host_image_format_;
  int width_ = 0;
  int height_ = 0;
  int alignment_;
  int stride_ = 0;
  bool buffer_backed_;
  bool host_memory_;
  base::Image<T> host_buffer_;
  // The pixels under a host-memory device image; declared before the device
  // image so it outlives it.
  std::unique_ptr<base::Image<T>> device_pixels_;
  std::unique_ptr<DeviceImageBuffer> device_buffer_;
};

extern template class ImageBuffer<unsigned char>;

}  // namespace thorium
