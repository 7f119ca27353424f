// Device images on OpenCL: a 2-D image object (over host memory on a
// unified device, mapped for transfers), or a buffer laid out as rows.
#pragma once

#include <cstddef>
#include <memory>

#include "halogen/cl/opencl.h"
#include "thorium/device_buffer.h"
#include "thorium/opencl_buffer.h"

namespace thorium {

// Failed OpenCL calls throw ThoriumException "<call> returned <code>".
class OpenCLImageBuffer : public DeviceImageBuffer {
 public:
  // buffer_backed: an OpenCLBuffer of height × stride bytes (placed as any
  // buffer) and no image object; kernels address its pixels themselves.
  // Otherwise a clCreateImage2D image of `format`, over host memory (with
  // CL_MEM_USE_HOST_PTR, row pitch `stride`, `flags` kept) on a unified
  // device. Fails with "clCreateImage2D returned <code>".
  OpenCLImageBuffer(cl_context context, cl_command_queue queue, void* host, size_t width,
                    size_t height, size_t stride, const cl_image_format& format,
                    cl_mem_flags flags, bool buffer_backed, bool unified);
  ~OpenCLImageBuffer() override;

  OpenCLImageBuffer(const OpenCLImageBuffer&) = delete;
  OpenCLImageBuffer& operator=(const OpenCLImageBuffer&) = delete;

  // Buffer-backed: height × stride bytes whatever the width. Over host
  // memory: map, copy row by row unless `source` is that memory, unmap.
  // Otherwise a blocking transfer with row pitch stride and clFinish. The
  // region must lie inside the image (a check).
  void write(const void* source, size_t width, size_t height) override;
  void read(void* destination, size_t width, size_t height) override;

  // Non-blocking on `queue`, returning the event; mapped transfers run on
  // the image's own queue and return null.
  cl_event write_async(cl_command_queue queue, const void* source, size_t width, size_t height);
  cl_event read_async(cl_command_queue queue, void* destination, size_t width, size_t height);

  // The backing buffer's handle address when buffer-backed, else the image's.
  cl_mem* get_buffer_ptr();

  bool buffer_backed() const { return buffer_backed_; }
  bool uses_host_memory() const;

 private:
  void check_region(size_t width, size_t height) const;
  void mapped_write(const void* source, size_t width, size_t height);
  void mapped_read(void* destination, size_t width, size_t height);
  size_t pixel_bytes() const;

  cl_context context_;
  cl_command_queue queue_;
  cl_mem image_ = nullptr;
  size_t width_;
  size_t height_;
  size_t stride_;
  cl_image_format format_;
  bool buffer_backed_;
  std::unique_ptr<OpenCLBuffer> backing_buffer_;
  void* host_;
  bool use_host_memory_ = false;
};

}  // namespace thorium
