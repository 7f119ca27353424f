// One compiled kernel with its launch geometry and arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "thorium/common.h"

namespace thorium {

class DeviceBuffer;
class DeviceImageBuffer;

// Sizes per dimension x, y, z.
using Size3 = std::array<size_t, 3>;

// Geometry and arguments persist between dispatches. Failed OpenCL calls
// throw ThoriumException "<call> returned <code>".
class Kernel {
 public:
  virtual ~Kernel() = default;
  // Nothing to prepare for OpenCL.
  virtual void prepare() = 0;
  // The work-group size; every size must be at least 1 (a check).
  virtual void set_local_size(const Size3& size) = 0;
  virtual Size3 local_size() const = 0;
  // The work-item count, stored as given: the launch rounds each size up to
  // a multiple of the local size, so the kernel must ignore the extra items.
  // Sets dimensions(): 3 when z >= 2, else 2 when y >= 2, else 1.
  virtual void set_global_size(const Size3& size) = 0;
  virtual Size3 global_size() const = 0;
  // A value argument of `size` bytes at `index`.
  virtual void set_arg(const void* data, int32_t size, int32_t index) = 0;
  // A buffer argument; the buffer must come from this kernel's device.
  virtual void set_arg(DeviceBuffer* buffer, int32_t index) = 0;
  // An image argument (its backing buffer for a buffer-backed image).
  virtual void set_arg(DeviceImageBuffer* image, int32_t index) = 0;
  // A name for tools of other interfaces; no effect for OpenCL.
  virtual void set_label(const std::string& label) = 0;
  // Local-memory argument `index` of `bytes`, counted after the highest
  // explicit argument set so far (from 0 when none is set). Growing the
  // list adds entries of 0 bytes, which a launch rejects until they are set.
  virtual void set_shared_memory(uint32_t bytes, int32_t index) = 0;
  // Launches the kernel on the device's queue. async: returns the launch's
  // event, which the caller releases; otherwise waits and returns null.
  virtual void* dispatch(bool async) = 0;
  virtual int32_t dimensions() const = 0;
  // CL_KERNEL_WORK_GROUP_SIZE for this kernel on its device.
  virtual size_t maximum_workgroup_size() const = 0;
  // CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE.
  virtual size_t preferred_multiple() const = 0;
  virtual std::string name() const = 0;
  virtual GPUAPI get_type() const = 0;
};

}  // namespace thorium
