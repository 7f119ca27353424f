// The 2-D convolution operator of the CPU back end over float and int8
// NHWC tensors: per batch item a patch matrix ("im2col", one row per output
// pixel) times the [KH·KW·C, OC] weight matrix. Only unit dilation.
#pragma once

#include "veltrix/ml/backend/backend.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"

namespace ml {
class Node;
}

namespace ml::cpu {

// Checks the shapes (rank-4 input, output and weight; weight input channels
// equal to the input's; weight output channels to the output's; unit
// dilation), then creates per batch item a patch tensor {OH·OW, KH·KW·C}
// and a padded-input tensor {H + pads, W + pads, C} with their own buffers
// and records their handles (replacing earlier lists). Int8 layers also get
// their weights prepacked into the handler `features` choose. Another
// input type fails "false". The scratch tensors' bytes count against the
// network's memory budget (Network::reserve_memory), which throws when
// they would exceed it.
void prepare_convolution_2d(Node* node, const HandlerFeatures& features);
// With this processor's features.
void prepare_convolution_2d(Node* node);

// Computes output 0. SAME padding pads with 0.0 (float) or the input's zero
// point (int8). Float runs the single-threaded product for kBackendCPU and
// the tiled parallel one for kBackendTBB (another type fails "false");
// int8 requantises per tensor or per output channel. The node's activation
// follows. Batch items run in parallel. A failed check leaves the output
// partly written.
void execute_convolution_2d(Node* node, BackendType type);

}  // namespace ml::cpu
