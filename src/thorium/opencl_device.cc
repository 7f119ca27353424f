/*
 * Owns one OpenCL context and command queue for a device and hands both to the buffers, images and
 * programs it creates. Construction runs in a fixed order: context, queue, then the device queries
 * that fill info_ and unified_memory_. The create methods translate the caller's flags and format
 * into OpenCL's terms and pass unified_memory_ on, which decides whether host memory is used in
 * place. Buffers and images borrow the queue, so they must be destroyed before the device.
 */
#include "thorium/opencl_device.h"

#include <string>

#include "thorium/common.h"
#include "thorium/opencl_buffer.h"
#include "thorium/opencl_image_buffer.h"
#include "thorium/opencl_program.h"
#include "thorium/opencl_queue.h"

namespace thorium {

cl_mem_flags opencl_memory_flags(uint32_t flags) {
  const bool read_only = (flags & kMemoryReadOnly) != 0;
  const bool write_only = (flags & kMemoryWriteOnly) != 0;
  if (read_only && write_only) throw ThoriumException("Invalid memory flags");
  // With neither bit set the result is 0, which OpenCL treats as read-write.
  return (read_only ? CL_MEM_READ_ONLY : 0) | (write_only ? CL_MEM_WRITE_ONLY : 0);
}

OpenCLDevice::OpenCLDevice(cl_platform_id platform, cl_device_id device)
    : platform_(platform), device_(device) {
  info_.api_count = 1;

  // The property list is made of key and value pairs ended by a 0.
  const cl_context_properties properties[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_), 0};
  cl_int error = CL_SUCCESS;
  context_ = clCreateContext(properties, 1, &device_, nullptr, nullptr, &error);
  if (error != CL_SUCCESS) {
    if (context_ != nullptr) clReleaseContext(context_);
    throw ThoriumException("Error creating OpenCL context: " + std::to_string(error));
  }

  // In order, no profiling.
  queue_ = clCreateCommandQueue(context_, device_, 0, &error);
  if (error != CL_SUCCESS) {
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    clReleaseContext(context_);
    throw ThoriumException("Error creating command queue: " + std::to_string(error));
  }

  // The destructor does not run if the constructor throws, so a failed query has to release both
  // handles here before the exception goes on.
  try {
    read_info();
  } catch (...) {
    clReleaseCommandQueue(queue_);
    clReleaseContext(context_);
    throw;
  }
}

void OpenCLDevice::read_info() {
  cl_ulong sizes[3] = {};
  // CL_DEVICE_MAX_WORK_ITEM_SIZES is a size_t array; asking for three
  // 64-bit values matches it on the 64-bit targets this builds for.
  static_assert(sizeof(size_t) == sizeof(cl_ulong));
  // The room given is 3 × 8 = 24 bytes. OpenCL refuses a query whose result does not fit, so a
  // device with more than three work-item dimensions ends in an exception, not in a cut-off list.
  check_call(clGetDeviceInfo(device_, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(sizes), sizes, nullptr),
             "clGetDeviceInfo(device_, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(values), values, "
             "nullptr)");
  for (int i = 0; i < 3; ++i) info_.max_work_item_sizes[i] = static_cast<uint32_t>(sizes[i]);

  size_t group_size = 0;
  check_call(clGetDeviceInfo(device_, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(group_size),
                             &group_size, nullptr),
             "clGetDeviceInfo(device_, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(value), &value, "
             "nullptr)");
  info_.max_work_group_size = static_cast<uint32_t>(group_size);

  cl_ulong local_memory = 0;
  check_call(clGetDeviceInfo(device_, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(local_memory),
                             &local_memory, nullptr),
             "clGetDeviceInfo(device_, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(value), &value, nullptr)");
  info_.local_memory_size = static_cast<uint32_t>(local_memory);

  size_t name_length = 0;
  // The first call asks only for the length, the second fills a string of that size. For
  // "QUALCOMM" the length is 9 with the NUL; dropping the NUL leaves 8 characters, without which
  // the comparison below would not match.
  check_call(clGetDeviceInfo(device_, CL_DEVICE_VENDOR, 0, nullptr, &name_length),
             "clGetDeviceInfo(device_, CL_DEVICE_VENDOR, 0, nullptr, &name_length)");
  std::string vendor_name(name_length, '\0');
  check_call(clGetDeviceInfo(device_, CL_DEVICE_VENDOR, name_length, vendor_name.data(), nullptr),
             "clGetDeviceInfo(device_, CL_DEVICE_VENDOR, name_length, write_into(&vendor_name, "
             "name_length), nullptr)");
  // OpenCL counts the terminating NUL in the length.
  if (!vendor_name.empty() && vendor_name.back() == '\0') vendor_name.pop_back();
  info_.vendor = vendor_name == "QUALCOMM" ? 6 : 0;
  // These counts are not queried: each is the largest 32-bit value, so callers see no practical
  // limit.
  info_.max_group_counts = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

  cl_bool unified_memory = CL_FALSE;
  check_call(clGetDeviceInfo(device_, CL_DEVICE_HOST_UNIFIED_MEMORY, sizeof(unified_memory),
                             &unified_memory, nullptr),
             "clGetDeviceInfo(device_, CL_DEVICE_HOST_UNIFIED_MEMORY, sizeof(unified_memory), "
             "&unified_memory, nullptr)");
  // Decides, together with a non-null host pointer, whether buffers and images work directly on
  // host memory.
  unified_memory_ = unified_memory != CL_FALSE;
}

OpenCLDevice::~OpenCLDevice() {
  clReleaseCommandQueue(queue_);
  clReleaseContext(context_);
}

Program* OpenCLDevice::create_program(const std::string& name) {
  return new OpenCLProgram(name, context_, device_, queue_);
}

// A null host pointer makes this ordinary device memory even on a unified device.
DeviceBuffer* OpenCLDevice::create_buffer(size_t bytes, uint32_t flags) {
  return create_buffer(nullptr, bytes, flags);
}

// The device keeps no record of the object returned, so deleting it is up to the caller. `host`
// must stay valid for the buffer's lifetime when it is used in place.
DeviceBuffer* OpenCLDevice::create_buffer(void* host, size_t bytes, uint32_t flags) {
  return new OpenCLBuffer(context_, queue_, host, bytes, opencl_memory_flags(flags),
                          unified_memory_);
}

DeviceImageBuffer* OpenCLDevice::create_image(int32_t format, size_t width, size_t height,
                                              size_t stride, uint32_t flags, bool buffer_backed) {
  return create_image(nullptr, format, width, height, stride, flags, buffer_backed);
}

DeviceImageBuffer* OpenCLDevice::create_image(void* host, int32_t format, size_t width,
                                              size_t height, size_t stride, uint32_t flags,
                                              bool buffer_backed) {
  // The format is checked for buffer-backed images too, although no image object is made for them.
  // Both accepted formats hold unnormalized 8-bit integers, so kernels read raw values from 0 to
  // 255 and not fractions. A format added here also needs its size in
  // OpenCLImageBuffer::pixel_bytes().
  cl_image_format image_format{};
  if (format == kDeviceImageRGBA8) {
    image_format = {CL_RGBA, CL_UNSIGNED_INT8};
  } else if (format == kDeviceImageR8) {
    image_format = {CL_R, CL_UNSIGNED_INT8};
  } else {
    throw ThoriumException("Invalid image format");
  }
  return new OpenCLImageBuffer(context_, queue_, host, width, height, stride, image_format,
                               opencl_memory_flags(flags), buffer_backed, unified_memory_);
}

// No new command queue is made: each Queue wraps the same queue_, so work submitted through
// different ones shares a single order.
Queue* OpenCLDevice::create_queue() { return new OpenCLQueue(queue_); }

}  // namespace thorium
