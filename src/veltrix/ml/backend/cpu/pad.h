// Pad and ZeroPadding of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes input 0 surrounded by fill values to output 0. Input 1 (int32)
// holds a (before, after) pair per dimension. A 4-D input is (batch,
// height, width, depth); a 3-D one is (batch, height, width) with depth 1.
// The fill is 0.0 for float and the output's zero point for int8 (0 when
// it has none), so the padding stands for zero. Checks, before anything is
// written: two inputs and one output, equal types, kTensorF32 or kTensorI8
// ("false"), rank 3 or 4, an output of the input's rank, int32 paddings of
// two per dimension, none negative, and an output shaped exactly as the
// padded sizes.
void execute_pad(Node* node);

// Copies every row (i, j) of the 3-D float input (N, C, A) to output row
// (i, j) of the (N', B, A) output, zeroes row (i, C) after each item's rows
// and zeroes the whole output block N. Rows (i, j) with C < j < B are not
// written. Nothing happens when N or A is 0. Checks, before anything is
// written: one input and output, both kTensorF32 and 3-D, equal A, N' of at
// least N + 1 and, when C > 0, B of at least C + 1.
void execute_zero_padding(Node* node);

}  // namespace ml::cpu
