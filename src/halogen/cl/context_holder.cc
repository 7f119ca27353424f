/*
 * Creates an OpenCL context for one device and ties its release to the holder's lifetime. Both
 * constructors go through the same helper, so a failed creation throws before a holder exists.
 */
#include "halogen/cl/context_holder.h"

#include "halogen/cl/exception.h"

namespace halogen {
namespace {

cl_context create_context(const cl_context_properties* properties, cl_device_id device) {
  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) {
    RuntimeError error(status, "clCreateContext");
    // No destructor runs when a constructor throws, so the context has to be released here.
    if (context != nullptr) clReleaseContext(context);
    throw error;
  }
  return context;
}

}  // namespace

ContextHolder::ContextHolder(cl_device_id device) : context_(create_context(nullptr, device)) {}

ContextHolder::ContextHolder(cl_platform_id platform, cl_device_id device) {
  const cl_context_properties properties[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
  context_ = create_context(properties, device);
}

ContextHolder::~ContextHolder() {
  if (context_ != nullptr) clReleaseContext(context_);
}

}  // namespace halogen
