/*
 * Holds one kernel's arguments and launch sizes and starts it on a command queue. Explicit
 * arguments go to OpenCL as they are set, while local-memory sizes are kept back and bound at each
 * launch, after the highest explicit index. dispatch() launches on the kernel's own queue and
 * waits unless told not to; enqueue() does the launch on a queue the caller names. Arguments live
 * in the shared cl_kernel, so setting them and launching from several threads at once needs
 * outside locking.
 */
#include "thorium/opencl_kernel.h"

#include "thorium/common.h"
#include "thorium/opencl_buffer.h"
#include "thorium/opencl_image_buffer.h"

namespace thorium {

OpenCLKernel::OpenCLKernel(cl_kernel kernel, cl_device_id device, cl_command_queue queue,
                           const std::string& name)
    : kernel_(kernel), device_(device), queue_(queue), name_(name) {
  try {
    // This limit belongs to the kernel on this device and can be lower than the device's own
    // maximum.
    check_call(clGetKernelWorkGroupInfo(kernel_, device_, CL_KERNEL_WORK_GROUP_SIZE,
                                        sizeof(maximum_workgroup_size_),
                                        &maximum_workgroup_size_, nullptr),
               "clGetKernelWorkGroupInfo(kernel_, device_, CL_KERNEL_WORK_GROUP_SIZE, "
               "sizeof(maximum_workgroup_size_), &maximum_workgroup_size_, nullptr)");
    check_call(clGetKernelWorkGroupInfo(kernel_, device_,
                                        CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                        sizeof(preferred_multiple_), &preferred_multiple_,
                                        nullptr),
               "clGetKernelWorkGroupInfo(kernel_, device_, "
               "CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, sizeof(preferred_multiple_), "
               "&preferred_multiple_, nullptr)");
  } catch (...) {
    clReleaseKernel(kernel_);
    throw;
  }
}

OpenCLKernel::~OpenCLKernel() { clReleaseKernel(kernel_); }

// A local size of 0 would launch nothing on some drivers and be rejected by
// others; refuse it where it is set.
void OpenCLKernel::set_local_size(const Size3& size) {
  THORIUM_CHECK(size[0] >= 1 && size[1] >= 1 && size[2] >= 1);
  local_size_ = size;
}

void OpenCLKernel::set_global_size(const Size3& size) {
  global_size_ = size;
  // Takes the highest dimension with an extent of at least 2: {64, 1, 4} gives 3, {64, 8, 1} gives
  // 2 and {64, 1, 1} gives 1.
  dimensions_ = size[2] >= 2 ? 3 : size[1] >= 2 ? 2 : 1;
}

// OpenCL copies the value during the call, so `data` may be reused afterwards.
void OpenCLKernel::set_arg(const void* data, int32_t size, int32_t index) {
  check_call(clSetKernelArg(kernel_, static_cast<cl_uint>(index), static_cast<size_t>(size), data),
             "clSetKernelArg(kernel_, idx, len, data)");
  // Raised only after OpenCL has accepted the argument, so a refused index does not shift the
  // local-memory arguments.
  if (index > max_arg_idx_) max_arg_idx_ = index;
}

void OpenCLKernel::set_memory_arg(cl_mem* memory, int32_t index) {
  check_call(clSetKernelArg(kernel_, static_cast<cl_uint>(index), sizeof(cl_mem), memory),
             "clSetKernelArg(kernel_, idx, sizeof(cl_mem), ptr->get_buffer_ptr())");
  if (index > max_arg_idx_) max_arg_idx_ = index;
}

// The cast is unchecked: the buffer must be an OpenCLBuffer, and it must stay alive until launches
// using it have finished.
void OpenCLKernel::set_arg(DeviceBuffer* buffer, int32_t index) {
  set_memory_arg(static_cast<OpenCLBuffer*>(buffer)->get_buffer_ptr(), index);
}

void OpenCLKernel::set_arg(DeviceImageBuffer* image, int32_t index) {
  set_memory_arg(static_cast<OpenCLImageBuffer*>(image)->get_buffer_ptr(), index);
}

// `index` counts from the first slot after the explicit arguments, not from argument 0. Fill the
// indexes without gaps: a skipped one stays at 0 bytes, which OpenCL refuses for local memory at
// launch.
void OpenCLKernel::set_shared_memory(uint32_t bytes, int32_t index) {
  THORIUM_CHECK(index >= 0);
  if (static_cast<size_t>(index) >= shared_mem_sizes_.size()) shared_mem_sizes_.resize(index + 1, 0);
  shared_mem_sizes_[index] = bytes;
}

cl_event OpenCLKernel::enqueue(cl_command_queue queue) {
  // Bound at each launch because max_arg_idx_ may have grown since the sizes were set. With
  // explicit arguments 0 to 2, entry 0 becomes argument 3. A null value with a size is how OpenCL
  // reserves local memory.
  for (size_t i = 0; i < shared_mem_sizes_.size(); ++i) {
    check_call(clSetKernelArg(kernel_, static_cast<cl_uint>(max_arg_idx_ + 1 + i),
                              shared_mem_sizes_[i], nullptr),
               "clSetKernelArg(kernel_, max_arg_idx_ + 1 + i, shared_mem_sizes_[i], nullptr)");
  }
  Size3 global_size{};
  for (size_t d = 0; d < 3; ++d) {
    const size_t local = local_size_[d];
    // Rounds up to a multiple of the local size: 100 with local 16 gives 16 × (115 / 16) = 112.
    // The kernel then also runs for ids 100 to 111 and must tolerate them.
    global_size[d] = local == 0 ? 0 : local * ((global_size_[d] + local - 1) / local);
  }
  cl_event event = nullptr;
  check_call(clEnqueueNDRangeKernel(queue, kernel_, static_cast<cl_uint>(dimensions_), nullptr,
                                    global_size.data(), local_size_.data(), 0, nullptr, &event),
             "clEnqueueNDRangeKernel(queue, kernel_, dimensions_, nullptr, (const "
             "size_t*)global_size.data(), (const size_t*)local_size_.data(), 0, nullptr, &event)");
  return event;
}

void* OpenCLKernel::dispatch(bool async) {
  cl_event event = enqueue(queue_);
  // The event passes to the caller as a void pointer; it is a cl_event that the caller must
  // release.
  if (async) return event;
  const cl_int status = clWaitForEvents(1, &event);
  // Released before the status is examined, so that the failure path does not leak the event.
  clReleaseEvent(event);
  if (status != CL_SUCCESS) {
    // The launch may still be running on the caller's buffers.
    clFinish(queue_);
    throw_call_failure("clWaitForEvents(1, &event)", status);
  }
  return nullptr;
}

}  // namespace thorium
