/*
 * Connects the harness to OpenCL: halogen answers the discovery questions, and thorium objects
 * make up an opened session. Discovery turns standard exceptions into "none" or null answers,
 * whereas open_session() reports its failures by throwing. A caller normally obtains the two
 * handles first and then passes them to open_session().
 */
#include "veltrix/opencl_compute_layer.h"

#include <exception>
#include <stdexcept>

#include "halogen/cl/compute_api.h"
#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl_library.h"

namespace veltrix {

namespace {

halogen::DeviceId to_halogen(const ComputeDeviceId& id) {
  return halogen::DeviceId{id.api, id.platform, id.device};
}

}  // namespace

// Both managers receive the raw device pointer, so device_ has to be declared, and thus
// constructed, before them.
OpenCLComputeSession::OpenCLComputeSession(cl_platform_id platform, cl_device_id device,
                                           const std::string& name)
    : device_(std::make_unique<thorium::OpenCLDevice>(platform, device)),
      buffers_(std::make_unique<thorium::BufferManager>(device_.get(), name)),
      kernels_(std::make_unique<thorium::KernelManager>(device_.get())) {}

// Reverse order of construction: the managers go while the device they were given still exists.
OpenCLComputeSession::~OpenCLComputeSession() {
  kernels_.reset();
  buffers_.reset();
  device_.reset();
}

// The harness asks these while it plans a run; a driver that fails a query
// must leave it with "no GPU", not end the run.
int32_t OpenCLComputeLayer::preferred_compute_api() {
  try {
    return halogen::preferred_compute_api();
  } catch (const std::exception&) {
    return kComputeAPINone;
  }
}

bool OpenCLComputeLayer::has_gpu_devices() {
  try {
    return !halogen::gpu_devices().empty();
  } catch (const std::exception&) {
    return false;
  }
}

cl_platform_id OpenCLComputeLayer::platform_handle(const ComputeDeviceId& id) {
  try {
    // A missing library ends here with null, before any handle is looked up.
    if (!halogen::load_opencl()) return nullptr;
    return halogen::platform_handle(to_halogen(id));
  } catch (const std::exception&) {
    return nullptr;
  }
}

cl_device_id OpenCLComputeLayer::device_handle(const ComputeDeviceId& id) {
  try {
    if (!halogen::load_opencl()) return nullptr;
    return halogen::device_handle(to_halogen(id));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<ComputeSession> OpenCLComputeLayer::open_session(cl_platform_id platform,
                                                                 cl_device_id device,
                                                                 const std::string& name) {
  if (platform == nullptr || device == nullptr)
    throw std::runtime_error(name + ": no OpenCL device to open");
  if (!halogen::load_opencl()) throw std::runtime_error(name + ": the OpenCL library is missing");
  // Exceptions from opening the device are not caught here and reach the caller.
  return std::make_unique<OpenCLComputeSession>(platform, device, name);
}

}  // namespace veltrix
