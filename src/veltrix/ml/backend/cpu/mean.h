// The mean operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes the mean of input 0 over the axes in input 1 (int32) to output 0.
// Axes {1, 2} (either order) on a 4-D input are the global average pooling
// operator's case. Otherwise the axes must be consecutive ascending values
// that end at the last dimension (none at all copies the input): the
// input is taken as runs of R elements, R the product of those
// dimensions, and output i is the mean of run i. Float sums run in memory
// order and are divided by R; int8 sums of (x − z_in) are rescaled by
// (s_in / s_out) / R. Checks, before anything is written: two inputs, one
// output, int32 axes, no more axes than dimensions, consecutive trailing
// non-negative axes, equal types, kTensorF32 or kTensorI8 ("false"), an
// output of elements / R values, R of at least 1, and for int8 a scale and
// zero point on both tensors. The keep-dims flag is not consulted.
void execute_mean(Node* node);

}  // namespace ml::cpu
