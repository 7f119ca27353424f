/*
 * Does integer arithmetic on shapes and indices for row-major arrays. The two broadcast tests pad
 * their own copies of the shapes to one rank, then compare them position by position. Strides
 * computed from a shape drive the conversions between flat offsets and multi-indices, and the
 * lookup into a smaller operand. Nothing is kept between calls.
 */
#include "veltrix/ml/utility.h"

#include <algorithm>
#include <cstddef>

#include "veltrix/ml/check_exception.h"

namespace ml {

namespace {

// Pads the shorter shape with leading ones until both have the same rank.
void pad_to_same_rank(std::vector<int>& a, std::vector<int>& b) {
  if (a.size() < b.size()) a.insert(a.begin(), b.size() - a.size(), 1);
  if (b.size() < a.size()) b.insert(b.begin(), a.size() - b.size(), 1);
}

// Total SAME padding along one direction, split (before, after).
std::pair<int, int> same_padding_1d(int in, int filter, int stride) {
  // A model's stride of 0 would divide by zero.
  ML_CHECK(stride > 0);
  // An input that is an exact multiple counts as a full stride: 8 with filter 3 and stride 2 gives
  // 2, so total 1 splits as (0, 1), while 7 gives 1 and splits as (1, 1).
  const int remainder = in % stride == 0 ? stride : in % stride;
  const int total = std::max(filter - remainder, 0);
  return {total / 2, total - total / 2};
}

}  // namespace

bool is_copy_broadcastable(std::vector<int> a, std::vector<int> b) {
  pad_to_same_rank(a, b);
  bool trailing_equal = true;
  for (size_t i = a.size(); i-- > 0;) {
    // Once false it stays false, so left of the first mismatch only ones in b pass.
    trailing_equal = trailing_equal && a[i] == b[i];
    if (b[i] != 1 && !trailing_equal) return false;
  }
  return true;
}

bool is_general_broadcastable(std::vector<int> s0, std::vector<int> s1, std::vector<int> so) {
  // Equal rank here keeps so[i] in range after the padding below.
  if (so.size() != std::max(s0.size(), s1.size())) return false;
  pad_to_same_rank(s0, s1);
  for (size_t i = 0; i < so.size(); ++i) {
    if (s0[i] != 1 && s1[i] != 1 && s0[i] != s1[i]) return false;
    // The broadcast extent, never the 1 beside a larger one: the kernels
    // would write a smaller output past its end.
    if (so[i] != (s0[i] == 1 ? s1[i] : s0[i])) return false;
  }
  return true;
}

std::vector<int> compute_strides(const std::vector<int>& shape) {
  std::vector<int> strides(shape.size());
  if (shape.empty()) return strides;
  strides.back() = 1;
  // Runs right to left because each stride needs its right neighbour: (2, 3, 4) gives (12, 4, 1).
  for (size_t i = shape.size() - 1; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
  return strides;
}

int ravel_index(const std::vector<int>& index, const std::vector<int>& cumulative_shape) {
  const size_t dims = index.size();
  ML_CHECK(cumulative_shape.size() == dims);
  int offset = 0;
  for (size_t d = 0; d < dims; ++d) offset += index[d] * cumulative_shape[d];
  return offset;
}

void unravel_index(std::vector<int>& tensor_index, int flat, const std::vector<int>& stride) {
  const size_t dims = stride.size();
  ML_CHECK(tensor_index.size() == dims);
  // An empty stride list has no last stride to test.
  ML_CHECK(dims > 0);
  ML_CHECK(stride[dims - 1] == 1);
  int remaining = flat;
  for (size_t d = 0; d < dims; ++d) {
    // A zero extent zeroes the strides before it, as (2, 0, 3) gives (0, 3, 1); dividing by one
    // would be undefined.
    if (stride[d] == 0) {
      tensor_index[d] = 0;
      continue;
    }
    tensor_index[d] = remaining / stride[d];
    remaining %= stride[d];
  }
}

int broadcast_offset(const std::vector<int>& index, const std::vector<int>& strides,
                     int divisor) {
  const size_t tensor_dims = index.size();
  const size_t shape_size = strides.size();
  ML_CHECK(tensor_dims >= shape_size);
  ML_CHECK(tensor_dims > 0);
  if (shape_size == 0) return 0;
  const size_t lead = tensor_dims - shape_size;
  int offset = strides[0] * index[lead];
  for (size_t k = shape_size - 1; k >= 1; --k)
    if (strides[k - 1] != strides[k]) offset += strides[k] * index[lead + k];
  // The first stride has no left neighbour to compare with, so a leading extent of 1 is still
  // counted above. The modulo folds it back: strides (3, 1), index (2, 1) and divisor 3 give 7 % 3
  // = 1.
  return divisor == 0 ? offset : offset % divisor;
}

std::pair<std::pair<int, int>, std::pair<int, int>> same_padding(int in_a, int in_b, int filter_a,
                                                                 int filter_b, int stride_a,
                                                                 int stride_b) {
  return {same_padding_1d(in_b, filter_b, stride_b), same_padding_1d(in_a, filter_a, stride_a)};
}

}  // namespace ml
