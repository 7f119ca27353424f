// The nearest-neighbour resizing operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Resamples the [N, IH, IW, C] input 0 to the [N, OH, OW, C] output 0,
// every item: per axis scale = in / out, and output coordinate o copies
// source floor(scale × o) (the product in float). Whole pixels are copied,
// so int8 keeps its quantisation. Checks, before anything is written: one
// input and output, equal types, kTensorF32 or kTensorI8 ("false"), 4-D
// shapes with equal batch and channel counts, and an input with pixels
// when the output has any. The node's flags are not consulted.
void execute_nearest_neighbor(Node* node);

}  // namespace ml::cpu
