// Shape arithmetic of the operators: broadcast tests, row-major strides,
// flat and multi-dimensional indices, and the SAME padding split.
#pragma once

#include <utility>
#include <vector>

namespace ml {

// True when `b` spreads over `a` by copying whole blocks: after padding the
// shorter shape with leading ones, `b` is ones followed by a trailing run
// of a's own extents. (2,3,4) takes (4), (3,4) and (1,3,4), not (3,1).
bool is_copy_broadcastable(std::vector<int> a, std::vector<int> b);

// True when `so` is the NumPy broadcast of `s0` and `s1`: rank of `so` the
// larger of theirs, and at every position (inputs padded with leading ones)
// the inputs agree or one is 1, and `so` has the other one's extent (an
// output extent 1 beside an input extent 3 fails; 0 beside 1 gives 0).
bool is_general_broadcastable(std::vector<int> s0, std::vector<int> s1, std::vector<int> so);

// Row-major strides of `shape` (last entry 1); empty for an empty shape.
std::vector<int> compute_strides(const std::vector<int>& shape);

// Σ index[d] × strides[d]; the two lists must be equally long (checked).
int ravel_index(const std::vector<int>& index, const std::vector<int>& strides);

// Fills `index` with the multi-index of `flat`. `index` must be as long as
// `strides`, which must be non-empty and end in 1 (all checked). A stride of
// 0 gives 0 at its position.
void unravel_index(std::vector<int>& index, int flat, const std::vector<int>& strides);

// Offset into a broadcast operand with `strides` (a stride repeated from
// its neighbour marks an extent of 1) of the element at the multi-index
// `index` of the full tensor, which has at least as many dimensions (and
// at least one; both checked). Modulo `divisor` unless that is 0.
int broadcast_offset(const std::vector<int>& index, const std::vector<int>& strides,
                     int divisor);

// SAME padding of a filter sweep over two directions A and B: returns
// ((before B, after B), (before A, after A)); the smaller half goes before.
// A stride below 1 fails a check.
std::pair<std::pair<int, int>, std::pair<int, int>> same_padding(int in_a, int in_b, int filter_a,
                                                                 int filter_b, int stride_a,
                                                                 int stride_b);

}  // namespace ml
