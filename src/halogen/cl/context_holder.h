// Ownership of one OpenCL context.
#pragma once

#include "halogen/cl/opencl.h"

namespace halogen {

// Creates a context for one device and releases it when destroyed. Creation
// failures throw halogen::RuntimeError with the call text "clCreateContext";
// a context the driver returned anyway is released first. Not copyable.
class ContextHolder {
 public:
  // A context for `device` with no properties.
  explicit ContextHolder(cl_device_id device);
  // A context for `device` with the properties {CL_CONTEXT_PLATFORM, platform, 0}.
  ContextHolder(cl_platform_id platform, cl_device_id device);
  ~ContextHolder();

  ContextHolder(const ContextHolder&) = delete;
  ContextHolder& operator=(const ContextHolder&) = delete;

  cl_context context() const { return context_; }

 private:
  cl_context context_ = nullptr;
};

}  // namespace halogen
