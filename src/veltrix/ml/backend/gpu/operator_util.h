// What the GPU operators of this directory share: making, binding and
// handing over one kernel of the program "ml", and the element-size check.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "thorium/device.h"
#include "thorium/kernel.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_tensor.h"
#include "veltrix/ml/backend/gpu/kernel_arguments.h"

namespace ml {
class Node;
}

namespace ml::gpu {

// The device tensors of a node's input (output) i. An i past the list fails
// "i < handles.size()", a handle without a device tensor "tensor != nullptr".
GPUTensor* input_tensor(GPUBackend* backend, const Node* node, size_t i);
GPUTensor* output_tensor(GPUBackend* backend, const Node* node, size_t i);

// The kernels of the program "ml" compute on 32-bit elements; a narrower
// tensor would be read or written past its end. Checks every input and
// output of `node`.
void check_word_elements(const Node* node);

// Kernel `name` of the program "ml" over `global` items with `arguments`
// bound, handed to the back end with `check` as its optimizer check.
// Returns it, or null when `global` has an extent of 0: there is nothing
// to compute, and OpenCL refuses empty launches.
template <typename... Arguments>
thorium::Kernel* add_ml_kernel_checked(GPUBackend* backend, const std::string& name,
                                       const thorium::Size3& global,
                                       GPUBackend::LocalSizeCheck check,
                                       Arguments... arguments) {
  if (global[0] == 0 || global[1] == 0 || global[2] == 0) return nullptr;
  std::unique_ptr<thorium::Kernel> kernel(backend->ml_program()->create_kernel(name));
  kernel->set_global_size(global);
  set_kernel_arguments(kernel.get(), arguments...);
  thorium::Kernel* added = kernel.get();
  backend->add_kernel(std::move(kernel), std::move(check));
  return added;
}

// As above, accepting every candidate.
template <typename... Arguments>
thorium::Kernel* add_ml_kernel(GPUBackend* backend, const std::string& name,
                               const thorium::Size3& global, Arguments... arguments) {
  return add_ml_kernel_checked(backend, name, global, {}, arguments...);
}

// A global extent from an element count (counts are never negative).
inline size_t extent(int64_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

}  // namespace ml::gpu
