// The gather operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Copies, for each int32 index of input 1 in order, the slice of input 0
// (params) at that position along the node's axis to the next slice of
// output 0; with batch dimensions, from the params block of the index's
// batch position. Output dimensions: batch, further index, then params
// dimensions after the axis. Checks, before anything is written: two
// inputs and one output, int32 indices, params of the output's type, batch
// dimensions in [0, indices rank), the axis equal to them and inside the
// params' rank, matching shapes, kTensorF32 or kTensorI8 ("false"), and
// every index in [0, params extent along the axis).
void execute_gather(Node* node);

}  // namespace ml::cpu
