// Test double: every OpenCL entry point as a weak definition that fails with
// CL_INVALID_OPERATION (a null handle for calls that return one). Linked
// alone it is a library that exports all 81 names (a version script can
// hide some); linked beside strong definitions it fills in the rest.
#include <CL/cl.h>

#include <type_traits>

#include "halogen/cl/opencl_entry_points.h"

namespace {

template <typename R>
R unsupported() {
  if constexpr (std::is_same_v<R, cl_int>) {
    return CL_INVALID_OPERATION;
  } else {
    return R{};
  }
}

}  // namespace

#define STUB_ENTRY_POINT(result, name, parameters, arguments) \
  extern "C" __attribute__((weak)) result name parameters { return unsupported<result>(); }
HALOGEN_OPENCL_ENTRY_POINTS(STUB_ENTRY_POINT)
#undef STUB_ENTRY_POINT
