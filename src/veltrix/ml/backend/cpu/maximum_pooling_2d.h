// The maximum pooling operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes the maximum of every window of the [N, IH, IW, C] input 0 to the
// [N, OH, OW, C] output 0, per item and channel. The node's shape() is the
// window [KH, KW], its stride() the strides [height, width]; there is no
// padding. The running maximum starts at −3.4028235e38 (float) or −128
// (int8) and takes a value only when it is larger, so a NaN never wins and
// an empty window leaves the start value. Int8 values are compared as they
// are. Checks, before anything is written: 4-D input and output, equal
// types, equal channel counts, kTensorF32 or kTensorI8 ("false"), a window
// and strides of two entries each, window extents of 0 or more, strides of
// at least 1, equal batch counts, and every window inside the input.
void execute_maximum_pooling_2d(Node* node);

}  // namespace ml::cpu
