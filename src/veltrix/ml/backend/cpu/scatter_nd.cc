/*
 * Sums update values into a zeroed output at positions given by index rows. The entry point checks
 * types and shapes, turns each index row into a flat offset while testing its range, and only then
 * clears the output and adds. A bad index is therefore rejected before the output changes, and the
 * helpers that add can use the offsets without testing them again.
 */
#include "veltrix/ml/backend/cpu/scatter_nd.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

namespace {

// Update u belongs to offset u, and updates sharing an offset are added in index order, which
// fixes how float sums round.
template <typename T>
void accumulate(T* out, const T* updates, const std::vector<int64_t>& offsets) {
  for (size_t u = 0; u < offsets.size(); ++u) out[offsets[u]] += updates[u];
}

// Integer sums wrap: added as unsigned of the same width.
template <typename T, typename U>
void accumulate_wrapping(T* out, const T* updates, const std::vector<int64_t>& offsets) {
  // Signed overflow in int32 would be undefined, hence the unsigned detour. For int8, 127 + 1
  // becomes 128 as uint8_t and is stored as −128.
  for (size_t u = 0; u < offsets.size(); ++u)
    out[offsets[u]] = static_cast<T>(static_cast<U>(static_cast<U>(out[offsets[u]]) +
                                                    static_cast<U>(updates[u])));
}

}  // namespace

void execute_scatter_nd(Node* node) {
  ML_CHECK(node->inputs().size() == 3);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* indices = node->input(0);
  const Tensor* updates = node->input(1);
  const Tensor* shape = node->input(2);
  Tensor* output = node->output(0);
  ML_CHECK(indices->type() == kTensorI32);
  ML_CHECK(indices->type() == shape->type());
  ML_CHECK(updates->type() == output->type());
  const std::vector<int>& output_shape = output->shape();
  ML_CHECK(static_cast<size_t>(shape->elements()) == output_shape.size());
  const int32_t* shape_data = shape->data<int32_t>();
  // The shape tensor is compared with the output's own shape and does not resize it, so the bounds
  // and strides below can come from output_shape.
  for (size_t i = 0; i < output_shape.size(); ++i) ML_CHECK(shape_data[i] == output_shape[i]);
  const std::vector<int>& indices_shape = indices->shape();
  const std::vector<int>& updates_shape = updates->shape();
  const size_t indices_rank = indices_shape.size();
  const size_t updates_rank = updates_shape.size();
  ML_CHECK(indices_rank >= 1);
  // Each row names one element, not a slice: a [3, 4] output with indices of [5, 2] takes updates
  // of [5].
  ML_CHECK(indices_shape[indices_rank - 1] == shape->elements());
  ML_CHECK(updates_rank == indices_rank - 1);
  for (size_t i = 0; i < updates_rank; ++i) ML_CHECK(updates_shape[i] == indices_shape[i]);
  if (output->type() != kTensorF32 && output->type() != kTensorI32 &&
      output->type() != kTensorI8)
    ML_CHECK(false);

  // Index rows are model data: each must address an element of the output.
  const size_t row = output_shape.size();
  const std::vector<int> strides = compute_strides(output_shape);
  const int32_t* index = indices->data<int32_t>();
  const int64_t count = updates->elements();
  // A tensor without dimensions holds no element here, so a rank-0 output
  // has nowhere to put a sum.
  ML_CHECK(count == 0 || output->elements() > 0);
  std::vector<int64_t> offsets(static_cast<size_t>(count));
  for (int64_t u = 0; u < count; ++u) {
    // With strides 4 and 1, the row (1, 2) gives 1 × 4 + 2 = 6. The arithmetic is 64-bit so that
    // the products do not overflow an int.
    int64_t offset = 0;
    for (size_t k = 0; k < row; ++k) {
      const int32_t value = index[u * static_cast<int64_t>(row) + static_cast<int64_t>(k)];
      ML_CHECK(value >= 0 && value < output_shape[k]);
      offset += static_cast<int64_t>(value) * strides[k];
    }
    offsets[static_cast<size_t>(u)] = offset;
  }

  // Zero bytes read as 0 in all three element types, so one memset serves them all.
  if (output->bytes() > 0) std::memset(output->data(), 0, static_cast<size_t>(output->bytes()));
  switch (output->type()) {
    case kTensorF32:
      accumulate(output->data<float>(), updates->data<float>(), offsets);
      return;
    case kTensorI32:
      accumulate_wrapping<int32_t, uint32_t>(output->data<int32_t>(), updates->data<int32_t>(),
                                             offsets);
      return;
    default:
      accumulate_wrapping<int8_t, uint8_t>(output->data<int8_t>(), updates->data<int8_t>(),
                                           offsets);
      return;
  }
}

}  // namespace ml::cpu
