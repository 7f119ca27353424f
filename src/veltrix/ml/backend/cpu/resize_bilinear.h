// The bilinear resizing operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Resamples the [N, IH, IW, C] input 0 of an ml::BilinearNode to output 0
// of [N, OH, OW, C], OH and OW read from input 1 (two int32). Per axis the
// scale is (in − 1) / (out − 1) with align_corners and out > 1, else
// in / out; the source of o is fma(o + 0.5, scale, −0.5) in double with
// half-pixel centers, else scale × o in float, clamped to [0, in − 1].
// The four neighbours are blended with fused multiply-adds in float; int8
// values are blended as floats and truncated toward zero. Checks, before
// anything is written: two inputs and one output, equal types, kTensorF32
// or kTensorI8 ("false"), a 4-D input, a size tensor of two int32, an
// output shaped [N, OH, OW, C], and an input with pixels when the output
// has any. An output without elements writes nothing.
void execute_resize_bilinear(Node* node);

}  // namespace ml::cpu
