/*
 * Queues the compute kernels that apply an activation to a tensor. A graph node comes in through
 * activation_prepare, which checks it and passes its tensors to add_activation_kernel; the
 * convolution calls that function directly, with one tensor as both input and output. Linear and
 * the two relu forms need only the element count, while softmax also needs the row length, taken
 * from the last dimension.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml::gpu {

namespace {

// Items per row of the softmax: the smallest work-group the kernel is tuned
// with, and the least local memory a row is given.
constexpr int kSoftmaxMinimumItems = 32;

}  // namespace

// Doubles from 32 until the row fits: 20 gives 32, 33 gives 64, 100 gives 128. The result sizes
// the row's local memory and also caps the work-group, so the two must keep using the same value.
int softmax_row_capacity(int row_length) {
  int capacity = kSoftmaxMinimumItems;
  while (capacity < row_length) capacity *= 2;
  return capacity;
}

std::vector<std::array<size_t, 3>> softmax_local_sizes(const thorium::DeviceInfo& info,
                                                       int row_length) {
  std::vector<std::array<size_t, 3>> sizes;
  // A device that cannot run 32 items in a group gets an empty list; otherwise 32 is in it,
  // because the capacity is at least 32.
  if (info.max_work_group_size < kSoftmaxMinimumItems) return sizes;
  const size_t limit = std::min<size_t>(info.max_work_group_size,
                                        static_cast<size_t>(softmax_row_capacity(row_length)));
  // For a row of 100 the capacity is 128, so a device limit of 256 gives 32, 64 and 128, and a
  // limit of 64 gives 32 and 64.
  for (size_t items = kSoftmaxMinimumItems; items <= limit; items *= 2)
    sizes.push_back({items, 1, 1});
  return sizes;
}

void add_activation_kernel(GPUBackend* backend, GPUTensor* input, GPUTensor* output,
                           ActivationFunction function) {
  const int32_t n = input->elements();
  const int32_t c = input->shape().empty() ? 1 : input->shape().back();
  switch (function) {
    case kActivationLinear:
      add_ml_kernel(backend, "activation_linear", {extent(n), 1, 1}, input->buffer(),
                    output->buffer(), n);
      return;
    case kActivationRelu:
      add_ml_kernel(backend, "activation_relu", {extent(n), 1, 1}, input->buffer(),
                    output->buffer(), n);
      return;
    case kActivationRelu6:
      add_ml_kernel(backend, "activation_relu6", {extent(n), 1, 1}, input->buffer(),
                    output->buffer(), n);
      return;
    case kActivationSoftmax:
      break;
    default:
      throw std::runtime_error("unknown activation function");
  }
  // Rows of two take their own kernel, with one item per row (n = 10 gives 5) and no local memory.
  if (c == 2) {
    add_ml_kernel(backend, "activation_softmax_stride_2", {extent(n / 2), 1, 1},
                  input->buffer(), output->buffer(), n);
    return;
  }
  // A row of 0 has no elements to normalise, and the kernel divides by c.
  if (n == 0 || c <= 0) return;
  const thorium::DeviceInfo info = backend->device()->info();
  // Caps the global size so that even the smallest candidate group, 32 items, stays within the
  // device's group count: a limit of 65535 groups allows 2097120 items. The product is formed in
  // 64 bits so that a large limit cannot wrap.
  const uint64_t groups = 32ull * info.max_group_counts[0];
  const size_t global = static_cast<size_t>(std::min<uint64_t>(groups, extent(n)));
  std::unique_ptr<thorium::Kernel> kernel(
      backend->ml_program()->create_kernel("activation_softmax"));
  kernel->set_global_size({global, 1, 1});
  set_kernel_arguments(kernel.get(), input->buffer(), output->buffer(), n, c);
  // In bytes: a row of 100 gets 128 floats, or 512 bytes.
  kernel->set_shared_memory(
      static_cast<uint32_t>(softmax_row_capacity(c)) * static_cast<uint32_t>(sizeof(float)), 0);
  backend->add_kernel(std::move(kernel), softmax_local_sizes(info, c));
}

void activation_prepare(GPUBackend* backend, Node* node) {
  const ActivationNode* activation = node_as<ActivationNode>(node);
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  check_word_elements(node);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  ML_CHECK(input->elements() == output->elements());
  add_activation_kernel(backend, input, output, activation->activation());
}

}  // namespace ml::gpu
