/*
 * Moves bytes between the host and an OpenCL memory object along one of two routes, fixed at
 * construction. With host memory on a unified device, a transfer maps the object and copies only
 * if the caller's pointer is not that memory; otherwise it uses the queue's read and write
 * commands. The public transfers check the length and then pick the route, so the mapped helpers
 * rely on a length already checked. The queue is borrowed, not retained, and must outlive the
 * buffer.
 */
#include "thorium/opencl_buffer.h"

#include <cstring>

#include "thorium/common.h"

namespace thorium {

// Without unified memory a host pointer is stored but nothing is uploaded from it, so the buffer's
// contents are undefined until the first write.
OpenCLBuffer::OpenCLBuffer(cl_context context, cl_command_queue queue, void* host,
                           size_t bytes, cl_mem_flags flags, bool unified)
    : context_(context),
      queue_(queue),
      size_(bytes),
      host_(host),
      use_host_memory_(host != nullptr && unified) {
  cl_int error = CL_SUCCESS;
  if (use_host_memory_) {
    buffer_ = clCreateBuffer(context_, CL_MEM_USE_HOST_PTR, size_, host_, &error);
  } else {
    buffer_ = clCreateBuffer(context_, flags, size_, nullptr, &error);
  }
  if (error != CL_SUCCESS) {
    // A throwing constructor never reaches the destructor, so a handle must be released here.
    if (buffer_ != nullptr) clReleaseMemObject(buffer_);
    throw ThoriumException("clCreateBuffer() failed");
  }
}

OpenCLBuffer::~OpenCLBuffer() { clReleaseMemObject(buffer_); }

void OpenCLBuffer::mapped_write(const void* source, size_t bytes) {
  cl_int error = CL_SUCCESS;
  // Invalidating: the device need not make the old contents visible.
  void* ptr = clEnqueueMapBuffer(queue_, buffer_, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION, 0,
                                 size_, 0, nullptr, nullptr, &error);
  check_call(error, "clEnqueueMapBuffer");
  // When the caller passes host_ itself, the mapping refers to the same bytes, and memcpy on
  // overlapping ranges is undefined.
  if (source != host_) std::memcpy(ptr, source, bytes);
  check_call(clEnqueueUnmapMemObject(queue_, buffer_, ptr, 0, nullptr, nullptr),
             "clEnqueueUnmapMemObject(queue_, buffer_, ptr, 0, nullptr, nullptr)");
}

void OpenCLBuffer::mapped_read(void* destination, size_t bytes) {
  cl_int error = CL_SUCCESS;
  // The blocking map is what makes the device's results visible in host_, so it is needed even
  // when the memcpy below is skipped.
  void* ptr = clEnqueueMapBuffer(queue_, buffer_, CL_TRUE, CL_MAP_READ, 0, size_, 0, nullptr,
                                 nullptr, &error);
  check_call(error, "clEnqueueMapBuffer");
  if (destination != host_) std::memcpy(destination, ptr, bytes);
  check_call(clEnqueueUnmapMemObject(queue_, buffer_, ptr, 0, nullptr, nullptr),
             "clEnqueueUnmapMemObject(queue_, buffer_, ptr, 0, nullptr, nullptr)");
}

// The mapping covers size_ bytes, so a longer copy would run past it.
void OpenCLBuffer::write(const void* source, size_t bytes) {
  THORIUM_CHECK(bytes <= size_);
  if (use_host_memory_) {
    mapped_write(source, bytes);
    return;
  }
  check_call(clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, 0, bytes, source, 0, nullptr, nullptr),
             "clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, 0, size, src, 0, nullptr, nullptr)");
  check_call(clFinish(queue_), "clFinish(queue_)");
}

void OpenCLBuffer::read(void* destination, size_t bytes) {
  THORIUM_CHECK(bytes <= size_);
  if (use_host_memory_) {
    mapped_read(destination, bytes);
    return;
  }
  check_call(
      clEnqueueReadBuffer(queue_, buffer_, CL_TRUE, 0, bytes, destination, 0, nullptr, nullptr),
      "clEnqueueReadBuffer(queue_, buffer_, CL_TRUE, 0, size, dst, 0, nullptr, nullptr)");
  check_call(clFinish(queue_), "clFinish(queue_)");
}

// The source must stay valid and unchanged until the returned event completes. A null result means
// the copy has already been made and there is no event to wait for or release.
cl_event OpenCLBuffer::write_async(cl_command_queue queue, const void* source, size_t bytes) {
  THORIUM_CHECK(bytes <= size_);
  if (use_host_memory_) {
    mapped_write(source, bytes);
    return nullptr;
  }
  cl_event event = nullptr;
  check_call(clEnqueueWriteBuffer(queue, buffer_, CL_FALSE, 0, bytes, source, 0, nullptr, &event),
             "clEnqueueWriteBuffer(queue, buffer_, CL_FALSE, 0, size, src, 0, nullptr, &event)");
  return event;
}

cl_event OpenCLBuffer::read_async(cl_command_queue queue, void* destination, size_t bytes) {
  THORIUM_CHECK(bytes <= size_);
  if (use_host_memory_) {
    mapped_read(destination, bytes);
    return nullptr;
  }
  cl_event event = nullptr;
  check_call(
      clEnqueueReadBuffer(queue, buffer_, CL_FALSE, 0, bytes, destination, 0, nullptr, &event),
      "clEnqueueReadBuffer(queue, buffer_, CL_FALSE, 0, size, dst, 0, nullptr, &event)");
  return event;
}

}  // namespace thorium
