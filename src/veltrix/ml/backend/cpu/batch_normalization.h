// Batch normalisation of the CPU back end: per innermost channel j,
// out = offset[j] + scale[j] × (x − mean[j]) / sqrt(variance[j] + epsilon),
// in single precision in that order.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Logs "batch_normalization_prepare" and checks that scale, offset, mean
// and variance each hold at least C floats (C the input's innermost
// extent), so execution never reads past them.
void batch_normalization_prepare(Node* node);

// Computes output 0 (which must hold the input's element count). An input
// without elements, or with C = 0, writes nothing.
void batch_normalization_execute(Node* node);

}  // namespace ml::cpu
