/*
 * Narrows a general compute session to the OpenCL one, so that a workload on another layer stops
 * with an exception during construction.
 */
#include "veltrix/workload/gpu/opencl_session.h"

#include <stdexcept>

namespace veltrix {

OpenCLComputeSession& opencl_session(ComputeSession* session, const std::string& workload) {
  // A null session yields null here as well and takes the same throw.
  auto* opencl = dynamic_cast<OpenCLComputeSession*>(session);
  if (opencl == nullptr)
    throw std::runtime_error(workload + " needs an OpenCL device of the GPU compute layer");
  return *opencl;
}

}  // namespace veltrix
