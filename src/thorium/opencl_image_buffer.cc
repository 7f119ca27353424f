/*
 * Transfers pixel rows between host memory and either an OpenCL image or a plain buffer holding
 * the rows. The choice is fixed at construction: a buffer-backed object forwards its transfers,
 * its handle and its host-memory query to an OpenCLBuffer, while the others use image_. For an
 * image, a transfer first checks the region, then either maps it and copies row by row or issues
 * an image command with stride_ as the host row pitch. Regions start at the origin. Host rows are
 * stride_ bytes apart on each of these routes.
 */
#include "thorium/opencl_image_buffer.h"

#include <algorithm>
#include <cstring>

#include "thorium/common.h"

namespace thorium {

OpenCLImageBuffer::OpenCLImageBuffer(cl_context context, cl_command_queue queue, void* host,
                                     size_t width, size_t height, size_t stride,
                                     const cl_image_format& format, cl_mem_flags flags,
                                     bool buffer_backed, bool unified)
    : context_(context),
      queue_(queue),
      width_(width),
      height_(height),
      stride_(stride),
      format_(format),
      buffer_backed_(buffer_backed),
      host_(host) {
  if (buffer_backed_) {
    backing_buffer_ =
        std::make_unique<OpenCLBuffer>(context, queue, host, height * stride, flags, unified);
    // Returning here leaves image_ null and use_host_memory_ false; in this mode the backing
    // buffer holds the real state, so methods must test buffer_backed_ before reading either.
    return;
  }
  use_host_memory_ = host != nullptr && unified;
  cl_int error = CL_SUCCESS;
  // OpenCL accepts a row pitch only along with a host pointer, so stride_ is passed for host
  // memory and 0 otherwise. Without unified memory the host pixels are not uploaded here; a write
  // has to do that.
  image_ = clCreateImage2D(context_, flags | (use_host_memory_ ? CL_MEM_USE_HOST_PTR : 0),
                           &format_, width_, height_, use_host_memory_ ? stride_ : 0,
                           use_host_memory_ ? host_ : nullptr, &error);
  if (error != CL_SUCCESS) {
    if (image_ != nullptr) clReleaseMemObject(image_);
    throw_call_failure("clCreateImage2D", error);
  }
}

OpenCLImageBuffer::~OpenCLImageBuffer() {
  // The backing buffer releases its own handle through the unique_ptr.
  if (!buffer_backed_) clReleaseMemObject(image_);
}

bool OpenCLImageBuffer::uses_host_memory() const {
  return buffer_backed_ ? backing_buffer_->uses_host_memory() : use_host_memory_;
}

// The address points into this object or its backing buffer, so it is valid only while the image
// lives. The kernel's parameter must match the mode: a global pointer when buffer-backed, an image
// type otherwise.
cl_mem* OpenCLImageBuffer::get_buffer_ptr() {
  return buffer_backed_ ? backing_buffer_->get_buffer_ptr() : &image_;
}

// Covers just the two formats OpenCLDevice::create_image accepts: four 8-bit channels or one.
// Another format would count as 1 byte here and make the checks and row copies too short.
size_t OpenCLImageBuffer::pixel_bytes() const {
  return format_.image_channel_order == CL_RGBA ? 4 : 1;
}

// Host rows are stride_ apart, so a region wider than a row or taller than
// the image would reach past the caller's memory.
void OpenCLImageBuffer::check_region(size_t width, size_t height) const {
  THORIUM_CHECK(width <= width_ && height <= height_);
  // For an RGBA image with a stride of 256, a width of 64 needs 64 × 4 = 256 bytes and passes,
  // while 65 needs 260 and fails.
  THORIUM_CHECK(width * pixel_bytes() <= stride_);
}

// The mapping's row pitch may differ from stride_ (the driver chooses it),
// so rows are copied one by one, each only as long as the region's pixels.
void OpenCLImageBuffer::mapped_write(const void* source, size_t width, size_t height) {
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  size_t pitch = 0;
  cl_int error = CL_SUCCESS;
  void* ptr = clEnqueueMapImage(queue_, image_, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION, origin,
                                region, &pitch, nullptr, 0, nullptr, nullptr, &error);
  check_call(error, "clEnqueueMapImage");
  if (source != host_) {
    // For a region 100 RGBA pixels wide, with pitch 448 and stride_ 512, each row copies min(400,
    // 448, 512) = 400 bytes; row 2 goes from source offset 1024 to mapped offset 896. Leaving out
    // the padding also keeps the last row from reading beyond its pixels.
    const size_t row = std::min({width * pixel_bytes(), pitch, stride_});
    for (size_t y = 0; y < height; ++y) {
      std::memcpy(static_cast<char*>(ptr) + y * pitch,
                  static_cast<const char*>(source) + y * stride_, row);
    }
  }
  check_call(clEnqueueUnmapMemObject(queue_, image_, ptr, 0, nullptr, nullptr),
             "clEnqueueUnmapMemObject(queue_, image_, ptr, 0, nullptr, nullptr)");
}

void OpenCLImageBuffer::mapped_read(void* destination, size_t width, size_t height) {
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  size_t pitch = 0;
  cl_int error = CL_SUCCESS;
  // The blocking map waits for the region to be readable and, for an image over host memory,
  // brings host_ up to date. That is why a destination equal to host_ needs the map but no copy.
  void* ptr = clEnqueueMapImage(queue_, image_, CL_TRUE, CL_MAP_READ, origin, region, &pitch,
                                nullptr, 0, nullptr, nullptr, &error);
  check_call(error, "clEnqueueMapImage");
  if (destination != host_) {
    const size_t row = std::min({width * pixel_bytes(), pitch, stride_});
    for (size_t y = 0; y < height; ++y) {
      // The offsets are the reverse of mapped_write: stride_ on the caller's side, pitch on the
      // mapped side. Padding between the destination's rows is left untouched.
      std::memcpy(static_cast<char*>(destination) + y * stride_,
                  static_cast<const char*>(ptr) + y * pitch, row);
    }
  }
  check_call(clEnqueueUnmapMemObject(queue_, image_, ptr, 0, nullptr, nullptr),
             "clEnqueueUnmapMemObject(queue_, image_, ptr, 0, nullptr, nullptr)");
}

void OpenCLImageBuffer::write(const void* source, size_t width, size_t height) {
  // Width and height are ignored and the region is not checked, so the source must hold the full
  // height_ × stride_ bytes, padding included: 480 rows of 2560 bytes make 1228800.
  if (buffer_backed_) {
    backing_buffer_->write(source, height_ * stride_);
    return;
  }
  check_region(width, height);
  if (use_host_memory_) {
    mapped_write(source, width, height);
    return;
  }
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  check_call(clEnqueueWriteImage(queue_, image_, CL_TRUE, origin, region, stride_, 0, source, 0,
                                 nullptr, nullptr),
             "clEnqueueWriteImage(queue_, image_, CL_TRUE, origin, region, stride_, 0, src, 0, "
             "nullptr, nullptr)");
  check_call(clFinish(queue_), "clFinish(queue_)");
}

void OpenCLImageBuffer::read(void* destination, size_t width, size_t height) {
  // The whole buffer is read, so the destination needs height_ × stride_ bytes and its row padding
  // is overwritten as well.
  if (buffer_backed_) {
    backing_buffer_->read(destination, height_ * stride_);
    return;
  }
  check_region(width, height);
  if (use_host_memory_) {
    mapped_read(destination, width, height);
    return;
  }
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  check_call(clEnqueueReadImage(queue_, image_, CL_TRUE, origin, region, stride_, 0, destination,
                                0, nullptr, nullptr),
             "clEnqueueReadImage(queue_, image_, CL_TRUE, origin, region, stride_, 0, dst, 0, "
             "nullptr, nullptr)");
  check_call(clFinish(queue_), "clFinish(queue_)");
}

// The source must stay unchanged until the event completes. A null result, possible in both modes
// when host memory is in use, means there is nothing to wait for.
cl_event OpenCLImageBuffer::write_async(cl_command_queue queue, const void* source, size_t width,
                                        size_t height) {
  if (buffer_backed_) return backing_buffer_->write_async(queue, source, height_ * stride_);
  check_region(width, height);
  if (use_host_memory_) {
    mapped_write(source, width, height);
    return nullptr;
  }
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  cl_event event = nullptr;
  check_call(clEnqueueWriteImage(queue, image_, CL_FALSE, origin, region, stride_, 0, source, 0,
                                 nullptr, &event),
             "clEnqueueWriteImage(queue, image_, CL_FALSE, origin, region, stride_, 0, src, 0, "
             "nullptr, &event)");
  return event;
}

// The destination holds the pixels only once the returned event has completed; after a null result
// they are already there.
cl_event OpenCLImageBuffer::read_async(cl_command_queue queue, void* destination, size_t width,
                                       size_t height) {
  if (buffer_backed_) return backing_buffer_->read_async(queue, destination, height_ * stride_);
  check_region(width, height);
  if (use_host_memory_) {
    mapped_read(destination, width, height);
    return nullptr;
  }
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  cl_event event = nullptr;
  check_call(clEnqueueReadImage(queue, image_, CL_FALSE, origin, region, stride_, 0, destination,
                                0, nullptr, &event),
             "clEnqueueReadImage(queue, image_, CL_FALSE, origin, region, stride_, 0, dst, 0, "
             "nullptr, &event)");
  return event;
}

}  // namespace thorium
