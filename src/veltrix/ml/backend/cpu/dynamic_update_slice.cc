/*
 * Copies the operand to the output, then overwrites a block of it with the update. All shape and
 * type checks come first, then the start indices are clamped, and the block is copied one
 * last-dimension run at a time. Data is moved as raw bytes, so one path serves the three accepted
 * element types.
 */
#include "veltrix/ml/backend/cpu/dynamic_update_slice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

void execute_dynamic_update_slice(Node* node) {
  ML_CHECK(node->inputs().size() == 3);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* updates = node->input(1);
  const Tensor* indices = node->input(2);
  Tensor* output = node->output(0);
  ML_CHECK(indices->type() == kTensorI32);
  ML_CHECK(input->type() == output->type());
  ML_CHECK(updates->type() == output->type());
  if (output->type() != kTensorF32 && output->type() != kTensorI32 &&
      output->type() != kTensorI8)
    ML_CHECK(false);
  const int32_t elements = input->elements();
  ML_CHECK(output->elements() == elements);
  const std::vector<int>& output_shape = output->shape();
  const std::vector<int>& updates_shape = updates->shape();
  const int32_t dims = static_cast<int32_t>(output_shape.size());
  ML_CHECK(dims == indices->elements());
  ML_CHECK(updates_shape.size() == static_cast<size_t>(dims));
  for (int32_t curr_dim = 0; curr_dim < dims; ++curr_dim)
    ML_CHECK(updates_shape[curr_dim] <= output_shape[curr_dim]);

  // Starts from the model are run-time data: clamped so the block fits.
  std::vector<int> start(static_cast<size_t>(dims));
  // The extent check above keeps the upper bound from going negative, which std::clamp needs. For
  // an output extent of 10 and an update extent of 4, a start of 9 becomes 6 and a start of -2
  // becomes 0.
  for (int32_t d = 0; d < dims; ++d)
    start[d] = std::clamp(indices->data<int32_t>()[d], 0, output_shape[d] - updates_shape[d]);

  const size_t size = static_cast<size_t>(output->element_size());
  if (elements > 0) std::memcpy(output->data(), input->data(), size * elements);
  const int32_t count = updates->elements();
  // An empty update leaves the output as a plain copy of the operand.
  if (count == 0) return;
  // The update's last dimension is one contiguous run in the output.
  const std::vector<int> out_strides = compute_strides(output_shape);
  const std::vector<int> up_strides = compute_strides(updates_shape);
  // (A tensor without dimensions holds no element, so dims is at least 1.)
  const int run = updates_shape.back();
  const uint8_t* src = updates->data<uint8_t>();
  uint8_t* dst = output->data<uint8_t>();
  std::vector<int> index(static_cast<size_t>(dims));
  std::vector<int> target(static_cast<size_t>(dims));
  // Each pass handles one run. An update of shape {2, 3} placed at {1, 2} in an output of shape
  // {4, 5} has runs at first = 0 and 3, whose targets {1, 2} and {2, 2} give offsets 7 and 12.
  for (int32_t first = 0; first < count; first += run) {
    unravel_index(index, first, up_strides);
    for (int32_t d = 0; d < dims; ++d) target[d] = start[d] + index[d];
    const int offset = ravel_index(target, out_strides);
    // Offsets and run lengths count elements, so each is scaled by the element size to address
    // bytes.
    std::memcpy(dst + size * offset, src + size * first, size * run);
  }
}

}  // namespace ml::cpu
