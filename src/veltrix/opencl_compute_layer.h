// The GPU compute layer on OpenCL, as the harness reaches it through
// ComputeLayer: device discovery through halogen, and sessions over a
// thorium device with the workload's buffer and kernel managers. Not
// installed by itself: the console installs it with set_compute_layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "thorium/buffer_manager.h"
#include "thorium/kernel_manager.h"
#include "thorium/opencl_device.h"
#include "veltrix/compute_layer.h"

namespace veltrix {

// One GPU workload's device with its buffer manager (named after the
// workload) and kernel manager. Destruction releases the kernels, then the
// buffers, then the device.
class OpenCLComputeSession : public ComputeSession {
 public:
  // Opens the device; a failed OpenCL call throws thorium::ThoriumException.
  OpenCLComputeSession(cl_platform_id platform, cl_device_id device, const std::string& name);
  ~OpenCLComputeSession() override;

  // BufferManager::upload and download: the byte totals of allocate().
  uint64_t upload() override { return buffers_->upload(); }
  uint64_t download() override { return buffers_->download(); }

  thorium::Device* device() const { return device_.get(); }
  thorium::BufferManager* buffers() const { return buffers_.get(); }
  thorium::KernelManager* kernels() const { return kernels_.get(); }

 private:
  std::unique_ptr<thorium::OpenCLDevice> device_;
  std::unique_ptr<thorium::BufferManager> buffers_;
  std::unique_ptr<thorium::KernelManager> kernels_;
};

class OpenCLComputeLayer : public ComputeLayer {
 public:
  // halogen's answers; 0 (no API) if discovery throws.
  int32_t preferred_compute_api() override;
  // Never throws: false when discovery fails.
  bool has_gpu_devices() override;
  // halogen's handles for the id's positions (-1: the first); null when the
  // library cannot be loaded or the position names nothing.
  cl_platform_id platform_handle(const ComputeDeviceId& id) override;
  cl_device_id device_handle(const ComputeDeviceId& id) override;
  // An OpenCLComputeSession. Null handles or an OpenCL library that cannot
  // be loaded throw std::runtime_error naming the workload.
  std::unique_ptr<ComputeSession> open_session(cl_platform_id platform, cl_device_id device,
                                               const std::string& name) override;
};

}  // namespace veltrix
