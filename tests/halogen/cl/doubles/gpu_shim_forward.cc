// The forwarding half of the GPU shim: every entry point, weak, calling the
// real loader. gpu_shim.cc overrides the calls whose answers change.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "halogen/cl/doubles/gpu_shim.h"

namespace gpu_shim {

const RealOpenCL& real_opencl() {
  static const RealOpenCL real = [] {
    // By path, so that the shim's own directory on LD_LIBRARY_PATH cannot
    // hand the shim back to itself.
    void* library = dlopen(VELTRIX_REAL_OPENCL_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "gpu shim: cannot open %s: %s\n", VELTRIX_REAL_OPENCL_LIBRARY,
                   dlerror());
      std::abort();
    }
    RealOpenCL bound;
#define GPU_SHIM_BIND(result, name, parameters, arguments) \
  bound.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    HALOGEN_OPENCL_ENTRY_POINTS(GPU_SHIM_BIND)
#undef GPU_SHIM_BIND
    return bound;
  }();
  return real;
}

}  // namespace gpu_shim

namespace {

template <typename F>
F* forward_to(F* entry, const char* name) {
  if (entry == nullptr) {
    std::fprintf(stderr, "gpu shim: the real OpenCL library has no %s\n", name);
    std::abort();
  }
  return entry;
}

}  // namespace

#define GPU_SHIM_FORWARD(result, name, parameters, arguments)                         \
  extern "C" __attribute__((weak)) result name parameters {                           \
    return forward_to(gpu_shim::real_opencl().name, #name) arguments;                 \
  }
HALOGEN_OPENCL_ENTRY_POINTS(GPU_SHIM_FORWARD)
#undef GPU_SHIM_FORWARD
