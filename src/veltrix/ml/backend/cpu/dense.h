// The dense (fully connected) operator of the CPU back end over float and
// int8 tensors: output = activation(input · W + bias), W being the node's
// [K, N] weight tensor.
#pragma once

#include "veltrix/ml/backend/cpu/weights_handler.h"

namespace ml {
class Node;
}

namespace ml::cpu {

// For int8 input: packs the weights into the handler `features` choose
// (make_weights_handler) and makes it the node's extra information,
// replacing the earlier one. Float: nothing. Another type fails "false".
void dense_prepare(Node* node, const HandlerFeatures& features);
// With this processor's features.
void dense_prepare(Node* node);

// Computes output 0. Float: every row of the input's last two dimensions
// through sgemm, the bias (rank 1, N entries) per column. Int8: one row,
// an int32 bias required, requantised per tensor or, when the weights have
// N scales, per output column; the input's columns must equal K. Then the
// node's activation in place. All checks run before the output is written.
void dense_execute(Node* node);

}  // namespace ml::cpu
