// Device buffers on OpenCL: ordinary device memory, or, over host memory on
// a device with unified memory, an object using that memory directly whose
// transfers map and unmap it.
#pragma once

#include <cstddef>

#include "halogen/cl/opencl.h"
#include "thorium/device_buffer.h"

namespace thorium {

// Failed OpenCL calls throw ThoriumException "<call> returned <code>".
class OpenCLBuffer : public DeviceBuffer {
 public:
  // A buffer of `bytes` on `context`, transferring through `queue`. Over
  // host memory on a unified device: CL_MEM_USE_HOST_PTR alone (so it is
  // read-write whatever `flags` say); otherwise `flags` and no host memory.
  // Fails with "clCreateBuffer() failed".
  OpenCLBuffer(cl_context context, cl_command_queue queue, void* host, size_t bytes,
               cl_mem_flags flags, bool unified);
  ~OpenCLBuffer() override;

  OpenCLBuffer(const OpenCLBuffer&) = delete;
  OpenCLBuffer& operator=(const OpenCLBuffer&) = delete;

  // Over host memory: map, copy unless `source` is that memory, unmap.
  // Otherwise a blocking write and clFinish.
  void write(const void* source, size_t bytes) override;
  void read(void* destination, size_t bytes) override;

  // A non-blocking write on `queue`, returning its event (the caller waits
  // and releases it). Over host memory the mapped write runs on the buffer's
  // own queue and the result is null.
  cl_event write_async(cl_command_queue queue, const void* source, size_t bytes);
  cl_event read_async(cl_command_queue queue, void* destination, size_t bytes);

  // The handle's address, as clSetKernelArg takes a memory argument.
  cl_mem* get_buffer_ptr() { return &buffer_; }

  size_t size() const { return size_; }
  bool uses_host_memory() const { return use_host_memory_; }

 private:
  void mapped_write(const void* source, size_t bytes);
  void mapped_read(void* destination, size_t bytes);

  cl_context context_;
  cl_command_queue queue_;
  size_t size_;
  cl_mem buffer_ = nullptr;
  void* host_;
  bool use_host_memory_;
};

}  // namespace thorium
