// Device memory: a linear buffer of bytes and a two-dimensional image of
// 8-bit pixels, created by a Device and deleted by the caller before it.
#pragma once

#include <cstddef>

namespace thorium {

// A buffer in device memory. Transfers block until the device is done.
class DeviceBuffer {
 public:
  virtual ~DeviceBuffer() = default;
  // Copies `bytes` from `source` to the start of the buffer. More bytes than
  // the buffer holds fail a check; a failed OpenCL call throws and leaves
  // the buffer usable.
  virtual void write(const void* source, size_t bytes) = 0;
  // Copies the first `bytes` of the buffer to `destination`; edges as write.
  virtual void read(void* destination, size_t bytes) = 0;
};

// An image in device memory (or a buffer laid out like one). Transfers move
// the region of `width` × `height` pixels at the origin, normally the whole
// image, with host rows the image's stride apart; they block.
class DeviceImageBuffer {
 public:
  virtual ~DeviceImageBuffer() = default;
  virtual void write(const void* source, size_t width, size_t height) = 0;
  virtual void read(void* destination, size_t width, size_t height) = 0;
};

}  // namespace thorium
