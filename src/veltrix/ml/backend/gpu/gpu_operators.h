// The GPU operators of the element-wise and data-movement node kinds. Each
// runs once while the back end prepares its graph: it looks up the device
// tensors of its node, creates its kernels from the program "ml", binds
// their arguments and global sizes and hands them to the back end (which
// tunes and records them). Checks throw ml::CheckException before the
// operator's first kernel is created. Kernel bodies leave the work items
// beyond their true extents idle, since a launch rounds every extent up to
// the local size.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "thorium/device.h"
#include "veltrix/ml/node/node_kind.h"

namespace ml {
class Node;
}

namespace ml::gpu {

class GPUBackend;
class GPUTensor;

// Kind 1: the node's activation over input 0 into output 0.
void activation_prepare(GPUBackend* backend, Node* node);
// The kernel of one activation function from `input` to `output` (which may
// be the same tensor). Softmax works on rows of the input's last extent.
// A value outside 1 to 4 throws std::runtime_error "unknown activation
// function" before any kernel exists.
void add_activation_kernel(GPUBackend* backend, GPUTensor* input, GPUTensor* output,
                           ActivationFunction function);
// The local sizes tried for the softmax over rows of `row_length`: {32},
// {64}, ... doubling up to the smaller of the device's work-group limit and
// the row's local-memory length (the power of two not below it, at least
// 32); empty when the device allows fewer than 32 items.
std::vector<std::array<size_t, 3>> softmax_local_sizes(const thorium::DeviceInfo& info,
                                                       int row_length);
// The row's local-memory length in floats: the smallest power of two not
// below `row_length`, at least 32.
int softmax_row_capacity(int row_length);

// Kind 2: element-wise sum of input 0, of the output's element count, and
// input 1 of that count or of one element (a scalar); other broadcasts fail
// the checks. Float32 only: an operand of another element size fails
// check_word_elements, of another 32-bit type the float check.
void add_prepare(GPUBackend* backend, Node* node);
// The difference input 0 − input 1 and the product, under the same rule
// and checks as the sum.
void sub_prepare(GPUBackend* backend, Node* node);
void mul_prepare(GPUBackend* backend, Node* node);
// Kind 5: offset + scale × (x − mean) / sqrt(variance + epsilon) per
// channel (the last extent). Parameter tensors shorter than the channel
// count fail a check.
void batch_normalization_prepare(GPUBackend* backend, Node* node);
// Kind 7: rank-3 or rank-4 concatenation along axes 0 to 3 (a negative axis
// counts from the back). Inputs whose extents other than the axis differ
// from the output's, and an axis outside the rank, fail a check.
void concatenation_prepare(GPUBackend* backend, Node* node);
// Kind 11: NHWC depth-to-space with block = out H / in H.
void depth_to_space_prepare(GPUBackend* backend, Node* node);
// Kinds 16 and 34: word copies of the input into the output.
void flatten_prepare(GPUBackend* backend, Node* node);
void reshape_prepare(GPUBackend* backend, Node* node);
// Kind 24: 1 / (1 + e^−x).
void logistic_prepare(GPUBackend* backend, Node* node);
// Kind 28: the inputs one after another; an empty input gets no kernel.
void pack_prepare(GPUBackend* backend, Node* node);
// Kind 29: rank-4 constant zero padding by the paddings of input 1 (read at
// preparation, so they must be constant for the graph's life).
void pad_prepare(GPUBackend* backend, Node* node);
// Kind 32: the parametric rectifier; kind 33: clamp to [0, 6].
void relu_prepare(GPUBackend* backend, Node* node);
void relu6_prepare(GPUBackend* backend, Node* node);
// Kind 39: the shape of input 0 (from a shape buffer the back end refreshes
// before every run) as int32 values.
void shape_prepare(GPUBackend* backend, Node* node);
// Kind 41: the forms the kernel computes: a rank-1 input, all masks clear,
// unit stride and 0 <= begin < end <= length read from constant inputs;
// any other form fails a check rather than give a different result than the
// CPU operator.
void strided_slice_prepare(GPUBackend* backend, Node* node);
// Kind 8: patch matrix (a graph tensor {out H × out W, KH × KW × CI} the
// operator adds, its handle the node's only patch handle), matrix multiply
// by the weight with the bias per output channel, then the activation in
// place. Batches other than 1, dilation, non-float tensors and output
// extents that the padding and stride do not give fail a check.
void convolution_2d_prepare(GPUBackend* backend, Node* node);
// Kind 12: direct depthwise convolution with a depth multiplier of 1, then
// the activation in place; SAME padding is placed as the CPU operator
// places it (also for even kernels and strided odd inputs).
void depthwise_convolution_2d_prepare(GPUBackend* backend, Node* node);
// Kind 10: not available on the GPU; always fails its check.
void dense_prepare(GPUBackend* backend, Node* node);
// Kind 25: maximum over windows of one image without padding, as the CPU
// operator pools; a window reaching past the input, or channel counts that
// differ, fail a check.
void maximum_pooling_2d_prepare(GPUBackend* backend, Node* node);
// Kinds 19 and 26 (the mean over axes 1 and 2 of a rank-4 input): the mean
// of each channel over one image. More than one image fails a check.
void global_average_pooling_2d_prepare(GPUBackend* backend, Node* node);
// Kind 36: nearest-neighbour resize of one image, ⌊(in ÷ out) × o⌋ per axis.
void nearest_neighbor_prepare(GPUBackend* backend, Node* node);
// Kind 35: bilinear resize to the size held in input 1 (read at
// preparation), sampled as the CPU operator does (align_corners and
// half-pixel centres honoured).
void resize_bilinear_prepare(GPUBackend* backend, Node* node);
// Kind 46: the input in the corner of a larger output of the same depth,
// the rest zero.
void zero_padding_prepare(GPUBackend* backend, Node* node);

}  // namespace ml::gpu
