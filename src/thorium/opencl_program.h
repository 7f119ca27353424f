// Programs on OpenCL, compiled from the resource archive's kernel sources.
#pragma once

#include <string>

#include "halogen/cl/opencl.h"
#include "thorium/device.h"

namespace thorium {

class OpenCLProgram : public Program {
 public:
  // Compiles the asset "workload/gpu/cl/<name>.cl" for `device` with
  // "-cl-fast-relaxed-math". A missing asset throws the asset manager's
  // error; failures throw "clCreateProgramWithSource() failed" or
  // "clBuildProgram() failed: <compiler log>", and no program is left behind.
  OpenCLProgram(const std::string& name, cl_context context, cl_device_id device,
                cl_command_queue queue);
  ~OpenCLProgram() override;

  OpenCLProgram(const OpenCLProgram&) = delete;
  OpenCLProgram& operator=(const OpenCLProgram&) = delete;

  // A new OpenCLKernel of the function `name`; an unknown name throws
  // "clCreateKernel() failed".
  Kernel* create_kernel(const std::string& name) override;

 private:
  cl_context context_;
  cl_program program_ = nullptr;
  cl_device_id device_;
  cl_command_queue queue_;
  std::string name_;
};

}  // namespace thorium
