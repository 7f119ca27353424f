// Kernels on OpenCL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halogen/cl/opencl.h"
#include "thorium/kernel.h"

namespace thorium {

class OpenCLKernel : public Kernel {
 public:
  // Takes ownership of `kernel` (released also when the constructor throws)
  // and reads its work-group limits for `device`.
  OpenCLKernel(cl_kernel kernel, cl_device_id device, cl_command_queue queue,
               const std::string& name);
  ~OpenCLKernel() override;

  OpenCLKernel(const OpenCLKernel&) = delete;
  OpenCLKernel& operator=(const OpenCLKernel&) = delete;

  void prepare() override {}
  void set_local_size(const Size3& size) override;
  Size3 local_size() const override { return local_size_; }
  void set_global_size(const Size3& size) override;
  Size3 global_size() const override { return global_size_; }
  void set_arg(const void* data, int32_t size, int32_t index) override;
  void set_arg(DeviceBuffer* buffer, int32_t index) override;
  void set_arg(DeviceImageBuffer* image, int32_t index) override;
  void set_label(const std::string&) override {}
  void set_shared_memory(uint32_t bytes, int32_t index) override;
  void* dispatch(bool async) override;
  int32_t dimensions() const override { return dimensions_; }
  size_t maximum_workgroup_size() const override { return maximum_workgroup_size_; }
  size_t preferred_multiple() const override { return preferred_multiple_; }
  std::string name() const override { return name_; }
  GPUAPI get_type() const override { return OpenCL; }

  // Binds the local-memory arguments and enqueues the launch on `queue`
  // with the global size rounded up to whole work-groups; returns its event,
  // which the caller waits for and releases.
  cl_event enqueue(cl_command_queue queue);

 private:
  void set_memory_arg(cl_mem* memory, int32_t index);

  cl_kernel kernel_;
  cl_device_id device_;
  cl_command_queue queue_;
  Size3 local_size_{1, 1, 1};
  Size3 global_size_{1, 1, 1};
  int32_t dimensions_ = 1;
  // The highest explicit argument index set so far; -1 while none is, so
  // that local-memory arguments then start at index 0.
  int32_t max_arg_idx_ = -1;
  std::vector<uint32_t> shared_mem_sizes_;
  size_t maximum_workgroup_size_ = 0;
  size_t preferred_multiple_ = 32;
  std::string name_;
};

}  // namespace thorium
