// The OpenCL implementation of Device: one context and one in-order command
// queue on one device, shared by everything the device creates.
#pragma once

#include <string>

#include "halogen/cl/opencl.h"
#include "thorium/device.h"

namespace thorium {

// Memory flags are translated to OpenCL's: bit 2 gives CL_MEM_READ_ONLY,
// bit 4 CL_MEM_WRITE_ONLY, other bits nothing. Both bits together, which
// OpenCL refuses, throw "Invalid memory flags" before anything is allocated.
class OpenCLDevice : public Device {
 public:
  // Creates the context (failure: "Error creating OpenCL context: <code>")
  // and the queue ("Error creating command queue: <code>") and reads the
  // device's limits (failures: "<call> returned <code>"). Whatever fails,
  // what was created is released first. The library must be loaded.
  OpenCLDevice(cl_platform_id platform, cl_device_id device);
  // Releases the queue, then the context.
  ~OpenCLDevice() override;

  OpenCLDevice(const OpenCLDevice&) = delete;
  OpenCLDevice& operator=(const OpenCLDevice&) = delete;

  Program* create_program(const std::string& name) override;
  DeviceBuffer* create_buffer(size_t bytes, uint32_t flags) override;
  DeviceBuffer* create_buffer(void* host, size_t bytes, uint32_t flags) override;
  DeviceImageBuffer* create_image(int32_t format, size_t width, size_t height, size_t stride,
                                  uint32_t flags, bool buffer_backed) override;
  DeviceImageBuffer* create_image(void* host, int32_t format, size_t width, size_t height,
                                  size_t stride, uint32_t flags, bool buffer_backed) override;
  Queue* create_queue() override;
  GPUAPI get_type() const override { return OpenCL; }
  std::string api_name() const override { return "OpenCL"; }
  DeviceInfo info() const override { return info_; }
  // Always false, also on a device with unified memory.
  bool shares_host_memory() const override { return false; }

  // CL_DEVICE_HOST_UNIFIED_MEMORY as read at construction.
  bool unified_memory() const { return unified_memory_; }

 private:
  void read_info();

  cl_platform_id platform_;
  cl_command_queue queue_ = nullptr;
  cl_device_id device_;
  bool unified_memory_ = false;
  cl_context context_ = nullptr;
  DeviceInfo info_;
};

// The OpenCL memory flags for MemoryFlags `flags`; see OpenCLDevice.
cl_mem_flags opencl_memory_flags(uint32_t flags);

}  // namespace thorium
