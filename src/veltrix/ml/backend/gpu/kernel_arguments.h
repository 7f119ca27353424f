// Binding of a GPU operator's kernel arguments in order: device buffers by
// reference, 32-bit integers and floats by value.
#pragma once

#include <cstdint>
#include <type_traits>

#include "thorium/device_buffer.h"
#include "thorium/kernel.h"

namespace ml::gpu {

namespace detail {

inline void set_argument(thorium::Kernel* kernel, int32_t index, thorium::DeviceBuffer* buffer) {
  kernel->set_arg(buffer, index);
}

template <typename T>
void set_argument(thorium::Kernel* kernel, int32_t index, T value) {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, float>,
                "kernel values are int32 or float");
  kernel->set_arg(&value, static_cast<int32_t>(sizeof(value)), index);
}

}  // namespace detail

// Binds argument i of `kernel` to the i-th of `arguments`. Failures of the
// thorium layer propagate; arguments before the failing one stay bound.
template <typename... Arguments>
void set_kernel_arguments(thorium::Kernel* kernel, Arguments... arguments) {
  int32_t index = 0;
  (detail::set_argument(kernel, index++, arguments), ...);
}

}  // namespace ml::gpu
