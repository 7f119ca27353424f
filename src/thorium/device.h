// A GPU as the workloads see it: it builds programs and creates buffers,
// images and queues, and describes its limits. Everything it creates belongs
// to the caller and must be deleted before the device.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "thorium/common.h"

namespace thorium {

class DeviceBuffer;
class DeviceImageBuffer;
class Kernel;
class Queue;

// The limits of a device.
struct DeviceInfo {
  uint32_t max_work_group_size = 0;
  std::array<uint32_t, 3> max_work_item_sizes{};
  // Work-groups per dimension; 0xFFFFFFFF (no limit) for OpenCL.
  std::array<uint32_t, 3> max_group_counts{};
  uint32_t local_memory_size = 0;  // bytes
  // Fixed for OpenCL: both false, count 1, no records.
  std::array<bool, 2> api_flags{};
  int32_t api_count = 0;
  std::vector<std::array<uint32_t, 3>> api_records;
  // 6 for a device whose vendor is exactly "QUALCOMM", else 0.
  int32_t vendor = 0;
};

// A compiled program.
class Program {
 public:
  virtual ~Program() = default;
  // A new kernel of the function `name`; owned by the caller.
  virtual Kernel* create_kernel(const std::string& name) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // Compiles the program `name` anew on every call.
  virtual Program* create_program(const std::string& name) = 0;
  // A buffer of `bytes` with no host memory.
  virtual DeviceBuffer* create_buffer(size_t bytes, uint32_t flags) = 0;
  // A buffer of `bytes`; `host` (may be null) may back it directly on a
  // device with unified memory, and must then outlive it.
  virtual DeviceBuffer* create_buffer(void* host, size_t bytes, uint32_t flags) = 0;
  // An image of `format` (DeviceImageFormat), rows `stride` bytes apart;
  // buffer_backed: a linear buffer of height × stride bytes instead of an
  // image object. Any other format throws "Invalid image format" before
  // anything is allocated.
  virtual DeviceImageBuffer* create_image(int32_t format, size_t width, size_t height,
                                          size_t stride, uint32_t flags,
                                          bool buffer_backed) = 0;
  // As above, with host memory as for create_buffer.
  virtual DeviceImageBuffer* create_image(void* host, int32_t format, size_t width,
                                          size_t height, size_t stride, uint32_t flags,
                                          bool buffer_backed) = 0;
  // A queue recording onto the device's one in-order command queue.
  virtual Queue* create_queue() = 0;
  virtual GPUAPI get_type() const = 0;
  virtual std::string api_name() const = 0;
  virtual DeviceInfo info() const = 0;
  // Whether callers may place images over host memory themselves.
  virtual bool shares_host_memory() const = 0;
};

}  // namespace thorium
