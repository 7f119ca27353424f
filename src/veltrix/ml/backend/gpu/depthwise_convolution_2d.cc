#include <algorithm>
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

namespace {

// The leading SAME padding of the CPU operator along one axis.
int32_t cpu_leading_padding(Padding padding, int32_t in, int32_t kernel, int32_t stride,
                            int32_t dilation) {
  if (padding != kPaddingSame) return 0;
  const int32_t effective = dilation * (kernel - 1) + 1;
  const int32_t remainder = in % stride == 0 ? stride : in % stride;
  return std::max(effective - remainder, 0) / 2;
}

}  // namespace

void depthwise_convolution_2d_prepare(GPUBackend* backend, Node* layer) {
  DepthwiseConvolution2DNode* node = node_as<DepthwiseConvolution2DNode>(layer);
  ML_CHECK(node->output(0)->shape().size() == 3 || node->output(0)->shape().size() == 4);
  ML_CHECK(node->shape().size() == 3 || node->shape().size() == 4);
  ML_CHECK(node->shape().back() == node->input(0)->shape().back());

  GPUTensor* input_gpu = input_tensor(backend, node, 0);
  GPUTensor* output_gpu = output_tensor(backend, node, 0);
  GPUTensor* weight_gpu = backend->tensor(node->weight_handle());
  GPUTensor* bias_gpu = node->bias_handle() >= 0 ? backend->tensor(node->bias_handle()) : nullptr;

  ML_CHECK(node->dilation().size() == 2);
  const std::vector<int>& filter = node->shape();
  const int32_t kernel_h = filter[filter.size() - 3];
  const int32_t kernel_w = filter[filter.size() - 2];
  const int32_t dh = node->dilation()[0];
  const int32_t dw = node->dilation()[1];

  const Tensor* output = node->output(0);
  const Tensor* input = node->input(0);
  ML_CHECK(output->shape().size() == 4);
  const int32_t out_h = output->shape()[1], out_w = output->shape()[2];
  const int32_t out_c = output->shape()[3];
  ML_CHECK(input->shape().size() == 4);
  const int32_t in_h = input->shape()[1], in_w = input->shape()[2];
  ML_CHECK(node->stride().size() == 2);
  const int32_t sy = node->stride()[0];
  const int32_t sx = node->stride()[1];

  // What the kernel covers: one float image, one weight per tap and
  // channel (a depth multiplier of 1), a bias per channel.
  ML_CHECK(input->shape()[0] == 1 && output->shape()[0] == 1);
  ML_CHECK(out_c == input->shape()[3]);
  ML_CHECK(sx > 0 && sy > 0 && dh > 0 && dw > 0);
  ML_CHECK(input->type() == kTensorF32 && output->type() == kTensorF32 &&
           node->weight()->type() == kTensorF32);
  ML_CHECK(node->weight()->elements() == kernel_h * kernel_w * out_c);
  if (node->has_bias())
    ML_CHECK(bias_gpu != nullptr && node->bias()->type() == kTensorF32 &&
             node->bias()->elements() >= out_c);

  // The kernel places the window by these offsets alone, so they are the
  // CPU operator's leading padding (even kernels and odd strided inputs
  // included).
  const int32_t offset_y = -cpu_leading_padding(node->padding(), in_h, kernel_h, sy, dh);
  const int32_t offset_x = -cpu_leading_padding(node->padding(), in_w, kernel_w, sx, dw);

  // Without a model bias the kernel still needs a buffer bound; it reads
  // none of it.
  thorium::DeviceBuffer* bias_buffer =
      bias_gpu != nullptr ? bias_gpu->buffer() : weight_gpu->buffer();
  const int32_t has_bias = node->has_bias() ? 1 : 0;
  add_ml_kernel(backend, "depthwise_convolution_2d",
                {extent(int64_t{out_c} * out_w), extent(out_h), 1}, input_gpu->buffer(),
                weight_gpu->buffer(), bias_buffer, output_gpu->buffer(), in_w, in_h, out_w,
                out_h, kernel_w, kernel_h, dw, dh, sx, sy, offset_x, offset_y, out_c, has_bias);
  add_activation_kernel(backend, output_gpu, output_gpu, node->activation());
}

}  // namespace ml::gpu
