// The transposed 2-D convolution operator of the CPU back end (float, one
// batch item): every input pixel scatters its filter-weighted values into
// the output, on the calling thread.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Nothing to prepare.
void prepare_transpose_convolution_2d(Node* node);

// Computes output 0. VALID: out = in × stride + max(K − stride, 0) per
// axis; SAME: out = in × stride, shifted up and left by half the overlap.
// The output must be exactly [1, out_h, out_w, OC] (checked before
// writing). Then the bias (OC entries) and relu or relu6; linear leaves the
// values and another activation fails "false".
void execute_transpose_convolution_2d(Node* node);

}  // namespace ml::cpu
