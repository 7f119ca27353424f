/*
 * Resolves begin, end and masks into one absolute range per dimension, validates all of them, and
 * only then copies 4-byte words. The last two dimensions become explicit lists of row and column
 * positions, and the dimensions before them collapse into a count of height × width slabs. The
 * output is filled in order through one running index, so the element count is checked before the
 * first write.
 */
#include "veltrix/ml/backend/cpu/strided_slice.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Positions of a walk from begin towards end (excluded) by `step`.
std::vector<int64_t> walk(int64_t begin, int64_t end, int64_t step) {
  // The direction comes from the order of begin and end, so step is a positive distance both ways:
  // (1, 6, 2) gives 1, 3, 5 and (4, 1, 2) gives 4, 2. A step below 1 would not terminate, and
  // equal bounds give an empty list, which is why the caller widens them first.
  std::vector<int64_t> positions;
  if (end > begin)
    for (int64_t i = begin; i < end; i += step) positions.push_back(i);
  else
    for (int64_t i = begin; i > end; i -= step) positions.push_back(i);
  return positions;
}

}  // namespace

void execute_strided_slice(Node* base) {
  const StridedSliceNode* node = node_as<StridedSliceNode>(base);
  ML_CHECK(node->ellipsis_mask() == 0);
  ML_CHECK(node->offset() == false);
  ML_CHECK(node->inputs().size() == 4);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* begin_t = node->input(1);
  const Tensor* end_t = node->input(2);
  const Tensor* stride_t = node->input(3);
  Tensor* output = node->output(0);
  const std::vector<int>& shape = input->shape();
  const int32_t dims = static_cast<int32_t>(shape.size());
  ML_CHECK(begin_t->elements() == dims);
  ML_CHECK(end_t->elements() == dims);
  ML_CHECK(stride_t->elements() == dims);
  ML_CHECK(begin_t->type() == kTensorI32);
  ML_CHECK(end_t->type() == kTensorI32);
  ML_CHECK(stride_t->type() == kTensorI32);
  ML_CHECK(dims >= 1);
  std::vector<int64_t> begins(static_cast<size_t>(dims)), ends(static_cast<size_t>(dims));
  for (int32_t i = 0; i < dims; ++i) {
    const int64_t n = shape[static_cast<size_t>(i)];
    // Bit i of either mask belongs to dimension i and makes the matching tensor entry irrelevant,
    // even one that would fail the range check.
    if (node->begin_mask() & (1 << i)) {
      begins[i] = 0;
    } else {
      begins[i] = begin_t->data<int32_t>()[i];
      ML_CHECK(begins[i] >= -1);
      if (begins[i] == -1) begins[i] = n - 1;
    }
    if (node->end_mask() & (1 << i)) {
      ends[i] = n;
    } else {
      ends[i] = end_t->data<int32_t>()[i];
      ML_CHECK(ends[i] >= -1);
      // The end stays exclusive, so −1 leaves the last element out: with n = 5, begin 0 and end −1
      // select 0 to 3.
      if (ends[i] == -1) ends[i] = n - 1;
    }
    // Runs after −1 is resolved, so begin −1 with end −1 at n = 5 becomes 4 to 5 and selects the
    // last element.
    if (begins[i] == ends[i]) ends[i] = begins[i] + 1;
    // Every walk reads the element at begin and stops short of end.
    ML_CHECK(begins[i] >= 0 && begins[i] < n);
    ML_CHECK(ends[i] <= n);
  }
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32 && input->type() != kTensorI32) ML_CHECK(false);
  const int32_t* in = input->data<int32_t>();  // both types are 4-byte words
  int32_t* out = output->data<int32_t>();

  if (dims == 1) {
    const std::vector<int64_t> positions = walk(begins[0], ends[0], 1);
    ML_CHECK(static_cast<int64_t>(positions.size()) == output->elements());
    for (size_t k = 0; k < positions.size(); ++k) out[k] = in[positions[k]];
    return;
  }
  // Slabs are copied without an offset of their own, so the leading dimensions must be whole. An
  // unmasked end of −1 passes here only for an extent of 1, where the widening above restores the
  // full range.
  for (int32_t d = 0; d < dims - 2; ++d) {
    ML_CHECK(begins[d] == 0);
    ML_CHECK(ends[d] == shape[static_cast<size_t>(d)]);
  }
  const int32_t* strides = stride_t->data<int32_t>();
  // A stride below 1 would never reach the end.
  ML_CHECK(strides[dims - 2] >= 1 && strides[dims - 1] >= 1);
  const std::vector<int64_t> rows = walk(begins[dims - 2], ends[dims - 2], strides[dims - 2]);
  const std::vector<int64_t> cols = walk(begins[dims - 1], ends[dims - 1], strides[dims - 1]);
  const int64_t height = shape[static_cast<size_t>(dims - 2)];
  const int64_t width = shape[static_cast<size_t>(dims - 1)];
  // The product of the leading extents: {2, 3, 4, 5} has 120 / 20 = 6 slabs.
  const int64_t slabs = height * width == 0 ? 0 : input->elements() / (height * width);
  const int64_t selected = slabs * static_cast<int64_t>(rows.size() * cols.size());
  ML_CHECK(selected == output->elements());
  // Advances once per copied word, in slab, row, column order. For shape {2, 3, 4} the last source
  // word is (1 · 3 + 2) · 4 + 3 = 23.
  int64_t output_index = 0;
  for (int64_t s = 0; s < slabs; ++s)
    for (int64_t r : rows)
      for (int64_t c : cols) out[output_index++] = in[(s * height + r) * width + c];
}

}  // namespace ml::cpu
