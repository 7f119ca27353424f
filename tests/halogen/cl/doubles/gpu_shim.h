// Test double: a libOpenCL.so that forwards every entry point to the real
// OpenCL ICD loader and reports every device as a GPU, so that a CPU-only
// OpenCL runtime (PoCL) can run the GPU paths. Used through LD_LIBRARY_PATH;
// never shipped.
#pragma once

#include <CL/cl.h>

#include "halogen/cl/opencl_entry_points.h"

namespace gpu_shim {

// The real loader's entry points, bound on first use; a missing one is null.
struct RealOpenCL {
#define GPU_SHIM_SLOT(result, name, parameters, arguments) decltype(&::name) name = nullptr;
  HALOGEN_OPENCL_ENTRY_POINTS(GPU_SHIM_SLOT)
#undef GPU_SHIM_SLOT
};

const RealOpenCL& real_opencl();

}  // namespace gpu_shim
