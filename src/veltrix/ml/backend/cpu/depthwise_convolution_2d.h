// The depthwise 2-D convolution operator of the CPU back end (one filter
// per channel, depth multiplier 1) over float and int8 NHWC tensors. Two
// ways to compute: a tiled path that runs a micro-kernel on 2x2 output
// tiles through a table of input pointers (no dilation), and a direct path
// for everything else.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "veltrix/ml/backend/backend.h"
#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

namespace ml {
class Node;
}

namespace ml::cpu {

// The bias element type of a micro-kernel over T (named apart from the
// GEMM bias modes, ml::cpu::BiasType).
template <typename T>
struct KernelBias;
template <>
struct KernelBias<float> {
  using Type = float;
};
template <>
struct KernelBias<signed char> {
  using Type = int32_t;
};

// A tiled-path micro-kernel: (filter [taps][channels], bias [channels] or
// null, inputs [4 × taps] in tile order per tap, input advance, outputs
// [4], output advance, count, taps, channels). After each of the count
// steps every pointer moves by its advance (in elements).
template <typename T>
using DepthwiseKernel =
    std::function<void(T const*, typename KernelBias<T>::Type const*, T const**, unsigned long,
                       T**, unsigned long, int, int, int)>;

// Requires a 4-D output, then adds one int32 accumulator tensor [OW × OC]
// per batch item to the graph and, for int8 input, an int32 tensor of C
// entries for the effective bias (handles recorded in the node).
void prepare_depthwise_convolution_2d(Node* node);

// Computes output 0 with the node's activation; `type` picks the flavour
// of the activation the direct float path applies (kBackendCPU or
// kBackendTBB; another fails "false"). Input and output types must be
// equal, float or int8 ("false" otherwise). The output must have the input's
// channel count, and per-channel quantisation lists one entry per channel.
// A model without bias adds zero. Batch items run in parallel.
void execute_depthwise_convolution_2d(Node* node, BackendType type);

// The tiled paths with the portable micro-kernels, exposed for the tests:
// float with the activation's clamp; int8 with per-channel multipliers and
// right shifts (requires channels a multiple of 16). The node must have
// been checked and, for int8, its effective bias written.
void depthwise_execute_f32_neon_generic(Node* node, int pad_top, int pad_left);
void depthwise_execute_i8_neon_generic(Node* node, int pad_top, int pad_left,
                                       const std::vector<int>& multipliers,
                                       const std::vector<int>& shifts);

// The two requantisations of an accumulator `acc` with the effective bias,
// multiplier m and right shift s: the direct path divides by 2^s rounding
// halves away from zero, the tiled path rounds halves upward. Neither adds
// the output zero point nor clamps.
// (depthwise_requantize_tiled: depthwise_kernels.h.)
int32_t depthwise_requantize_direct(int32_t acc, int32_t bias, int32_t m, int32_t s);

// The clamp of an int8 output with scale `scale` and zero point `z_out`:
// relu [z_out, 127], relu6 [z_out, min(round(6 / scale) + z_out, 127)],
// otherwise [−128, 127].
std::pair<int32_t, int32_t> depthwise_int8_clamp(int activation, float scale, int32_t z_out);

}  // namespace ml::cpu
