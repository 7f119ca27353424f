// The OpenCL device, buffer manager and kernel manager of a GPU workload's
// session, as the GPU workloads build their buffers and kernels on them.
#pragma once

#include <string>

#include "veltrix/compute_layer.h"
#include "veltrix/opencl_compute_layer.h"

namespace veltrix {

// `session` as the OpenCL session it is. A session of any other compute
// layer has no thorium device: std::runtime_error naming `workload`.
OpenCLComputeSession& opencl_session(ComputeSession* session, const std::string& workload);

}  // namespace veltrix
