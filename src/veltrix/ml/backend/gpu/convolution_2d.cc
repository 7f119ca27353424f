/*
 * Prepares a 2D convolution as a matrix product. A patch builder lays out the input values under
 * each output position as one row of a temporary tensor, the product multiplies those rows by the
 * weights into the output, and the activation then runs in place on that output. The kernels are
 * added in this order because each reads what the one before it wrote. Only batch size one,
 * dilation one and float tensors are accepted.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include "veltrix/ml/backend/gpu/gemm.h"
#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::gpu {

void convolution_2d_prepare(GPUBackend* backend, Node* layer) {
  Convolution2DNode* node = node_as<Convolution2DNode>(layer);
  const Tensor* output = node->output(0);
  const Tensor* input = node->input(0);
  const Tensor* weight = node->weight();
  // The sizes below index these shapes before the checks further down.
  ML_CHECK(output->shape().size() == 3 || output->shape().size() == 4);
  ML_CHECK(weight->shape().size() == 4);

  if (output->shape().size() == 4) ML_CHECK(output->shape()[0] == 1);
  const size_t out_rank = output->shape().size();
  // One row per output position and one column per weight of a filter: an output of {1, 112, 112,
  // 32} with weights of {3, 3, 3, 32} gives m = 12544 and k = 27.
  const int32_t m = output->shape()[out_rank - 3] * output->shape()[out_rank - 2];
  const std::vector<int>& weight_shape = weight->shape();
  const int32_t k = weight_shape[0] * weight_shape[1] * weight_shape[2];

  Graph* graph = node->graph();
  const int patch_handle = graph->add_tensor(std::make_unique<Tensor>(
      std::vector<int>{m, k}, "", true, false, weight->type(), weight->quantization()));
  node->set_im2col_handles({patch_handle});

  const std::vector<Graph*> graphs = backend->network()->graphs();
  ML_CHECK(graphs.size() == 1);
  // Has to come before the backend->tensor(patch_handle) lookup below, as the handle was only just
  // added to the graph.
  backend->create_tensor(patch_handle, graph->tensor(patch_handle));

  const std::vector<int>& input_tensor_shape = input->shape();
  const std::vector<int>& output_tensor_shape = output->shape();
  // The patch builder's reads follow the input's rank-4 layout.
  ML_CHECK(input_tensor_shape.size() == 4);
  ML_CHECK(node->input(0)->shape()[0] == 1);
  ML_CHECK(output->shape()[0] == 1);
  const int32_t in_h = input_tensor_shape[1], in_w = input_tensor_shape[2];
  const int32_t out_h = output_tensor_shape[out_rank - 3];
  const int32_t out_w = output_tensor_shape[out_rank - 2];
  const int32_t n = weight_shape[3];

  GPUTensor* input_gpu = input_tensor(backend, node, 0);
  GPUTensor* patches = backend->tensor(patch_handle);
  GPUTensor* weight_gpu = backend->tensor(node->weight_handle());
  GPUTensor* output_gpu = output_tensor(backend, node, 0);
  GPUTensor* bias_gpu =
      node->bias_handle() >= 0 ? backend->tensor(node->bias_handle()) : nullptr;

  ML_CHECK(node->stride().size() == 2);
  ML_CHECK(weight_shape.size() == input_tensor_shape.size());
  // The weight has rank 4, so this also turns away the rank-3 outputs admitted at the top.
  ML_CHECK(weight_shape.size() == output_tensor_shape.size());
  ML_CHECK(input_tensor_shape.size() == 4);
  // Weights are laid out as height, width, input channels, output channels.
  ML_CHECK(weight_shape[weight_shape.size() - 2] == input_tensor_shape.back());
  ML_CHECK(weight_shape.back() == output_tensor_shape.back());
  ML_CHECK(node->dilation_h() == 1);
  ML_CHECK(node->dilation_w() == 1);
  // The kernels compute in float; other element types would be misread.
  ML_CHECK(input->type() == kTensorF32 && weight->type() == kTensorF32 &&
           output->type() == kTensorF32);
  // The product adds one bias per output column, so at least n values are needed; a negative
  // handle leaves bias_gpu null.
  if (node->has_bias())
    ML_CHECK(bias_gpu != nullptr && node->bias()->type() == kTensorF32 &&
             node->bias()->elements() >= n);

  const int32_t kernel_h = weight_shape[0], kernel_w = weight_shape[1];
  const int32_t channels = weight_shape[2];
  // The first stride is the horizontal one: sx divides the width and sy the height below.
  const int32_t sx = node->stride()[0];
  const int32_t sy = node->stride()[1];
  ML_CHECK(sx > 0 && sy > 0);
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  if (node->padding() == kPaddingSame) {
    // The arguments take width before height, but the result holds the vertical pair first.
    const auto [vertical, horizontal] = same_padding(in_w, in_h, kernel_w, kernel_h, sx, sy);
    top = vertical.first;
    bottom = vertical.second;
    left = horizontal.first;
    right = horizontal.second;
  }
  // The patch builder derives the output width from these sizes; a model
  // whose output has other extents would be filled from wrong positions.
  ML_CHECK(out_w == (in_w + left + right - kernel_w) / sx + 1);
  // The division rounds down: an unpadded extent of 224 with kernel 3 and stride 2 gives 221 / 2 +
  // 1 = 111, and one extra row of padding makes it 112.
  ML_CHECK(out_h == (in_h + top + bottom - kernel_h) / sy + 1);

  // One work item per value of the patch matrix, k across and m down.
  const thorium::Size3 global{extent(k), extent(m), 1};
  // Row widths are passed in floats, hence the factor of channels. The bottom padding is not an
  // argument; it only enters the height check above.
  if (node->padding() == kPaddingSame) {
    add_ml_kernel(backend, "build_patches_padding", global, input_gpu->buffer(), left, top,
                  right, in_w * channels, in_h, kernel_w * channels, kernel_h,
                  patches->buffer(), k, m, sx, sy, channels);
  } else {
    add_ml_kernel(backend, "build_patches", global, input_gpu->buffer(), in_w * channels, in_h,
                  kernel_w * channels, kernel_h, patches->buffer(), k, m, sx, sy, channels);
  }

  const std::vector<int32_t> output_shape{out_w, out_h};
  ML_CHECK(output_shape[0] * output_shape[1] == m);

  // Patches of m by k times weights of k by n fill the m by n output, so each column is an output
  // channel and kBiasPerColumn matches one bias to each.
  if (node->has_bias())
    add_gemm_kernel(backend, m, n, k, patches->buffer(), weight_gpu->buffer(),
                    output_gpu->buffer(), cpu::kBiasPerColumn, bias_gpu->buffer());
  else
    add_gemm_kernel(backend, m, n, k, patches->buffer(), weight_gpu->buffer(),
                    output_gpu->buffer(), cpu::kBiasNone, nullptr);
  // Input and output are the same tensor, so this must follow the product; a softmax here
  // normalises over the output channels.
  add_activation_kernel(backend, output_gpu, output_gpu, node->activation());
}

}  // namespace ml::gpu
