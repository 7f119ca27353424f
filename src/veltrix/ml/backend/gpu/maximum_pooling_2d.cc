/*
 * Prepares max pooling of a single float image. Shapes, strides and window come from the graph
 * node and are checked first; only then are the device tensors fetched and one kernel added. Input
 * and output may each have rank 3, or rank 4 with a leading 1, so height, width and channels are
 * indexed from the back.
 */
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void maximum_pooling_2d_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(!node->inputs().empty() && !node->outputs().empty());
  ML_CHECK(node->input(0)->shape().size() == 3 || node->input(0)->shape().size() == 4);
  ML_CHECK(node->output(0)->shape().size() == 3 || node->output(0)->shape().size() == 4);
  const std::vector<int>& in = node->input(0)->shape();
  const std::vector<int>& out = node->output(0)->shape();
  const int32_t input_channels = in.back();
  const int32_t out_h = out[out.size() - 3];
  const int32_t out_w = out[out.size() - 2];
  const int32_t output_channels = out.back();
  ML_CHECK(input_channels == output_channels);
  ML_CHECK(node->stride().size() == 2 && node->shape().size() == 2);
  const int32_t vertical_stride = node->stride()[0];
  const int32_t horizontal_stride = node->stride()[1];
  const int32_t window_h = node->shape()[0];
  const int32_t window_w = node->shape()[1];
  const int32_t in_h = in[in.size() - 3];
  const int32_t in_w = in[in.size() - 2];

  // One float image, windows without padding: a window past the edge
  // would read outside the input.
  ML_CHECK(node->input(0)->type() == kTensorF32 && node->output(0)->type() == kTensorF32);
  ML_CHECK(vertical_stride >= 1 && horizontal_stride >= 1 && window_h >= 1 && window_w >= 1);
  if (in.size() == 4) ML_CHECK(in[0] == 1);
  if (out.size() == 4) ML_CHECK(out[0] == 1);
  // The last window must end inside the input. With in_h 5, window_h 2 and stride 2, an out_h of 2
  // gives (2 - 1) * 2 + 2 = 4 and passes, while 3 gives 6 and fails. An output of 0 rows has no
  // last window.
  if (out_h > 0) ML_CHECK((out_h - 1) * vertical_stride + window_h <= in_h);
  if (out_w > 0) ML_CHECK((out_w - 1) * horizontal_stride + window_w <= in_w);

  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  // Width is bound before height for window and stride, the reverse of the node's order.
  add_ml_kernel(backend, "maximum_pooling_2d",
                {extent(int64_t{input_channels} * out_w), extent(out_h), 1}, input->buffer(),
                output->buffer(), in_w, out_w, out_h, window_w, window_h, horizontal_stride,
                vertical_stride, input_channels);
}

}  // namespace ml::gpu
