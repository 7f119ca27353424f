/*
 * Turns one OpenCL source asset into a built cl_program and creates kernels from it. The
 * constructor loads, creates and builds for a single device, so an object that exists holds a
 * built program; create_kernel() then looks functions up in it and passes the device and queue on
 * to the new kernel. Context, device and queue are borrowed; only the program is released here.
 */
#include "thorium/opencl_program.h"

#include <fmt/format.h>

#include <memory>

#include "base/asset.h"
#include "base/asset_manager.h"
#include "thorium/common.h"
#include "thorium/opencl_kernel.h"

namespace thorium {
namespace {

std::string build_log(cl_program program, cl_device_id device) {
  size_t size = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
      CL_SUCCESS)
    return std::string();
  // The reported size counts the terminating NUL: a log of five letters gives 6, and the loop
  // below trims it back to 5.
  std::string log(size, '\0');
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
      CL_SUCCESS)
    return std::string();
  while (!log.empty() && log.back() == '\0') log.pop_back();
  return log;
}

}  // namespace

OpenCLProgram::OpenCLProgram(const std::string& name, cl_context context, cl_device_id device,
                             cl_command_queue queue)
    : context_(context), device_(device), queue_(queue), name_(name) {
  const std::string source =
      base::AssetManager::instance()
          ->find(base::AssetPath(fmt::format("workload/gpu/cl/{}.cl", name_)))
          ->string();

  const char* text = source.c_str();
  const size_t length = source.size();
  cl_int error = CL_SUCCESS;
  program_ = clCreateProgramWithSource(context_, 1, &text, &length, &error);
  if (error != CL_SUCCESS) {
    if (program_ != nullptr) clReleaseProgram(program_);
    throw ThoriumException("clCreateProgramWithSource() failed");
  }

  if (clBuildProgram(program_, 1, &device_, "-cl-fast-relaxed-math", nullptr, nullptr) !=
      CL_SUCCESS) {
    // The destructor does not run when a constructor throws, so the program is released by hand,
    // after the log has been read from it.
    const std::string log = build_log(program_, device_);
    clReleaseProgram(program_);
    throw ThoriumException("clBuildProgram() failed: " + log);
  }
}

// OpenCL keeps a released program until its kernels are gone too, so kernels may outlive this
// object.
OpenCLProgram::~OpenCLProgram() { clReleaseProgram(program_); }

Kernel* OpenCLProgram::create_kernel(const std::string& name) {
  cl_int error = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program_, name.c_str(), &error);
  if (error != CL_SUCCESS) {
    if (kernel != nullptr) clReleaseKernel(kernel);
    throw ThoriumException("clCreateKernel() failed");
  }
  return new OpenCLKernel(kernel, device_, queue_, name);
}

}  // namespace thorium
