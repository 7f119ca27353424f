/*
 * Prepares a bilinear resize of a batch of float images as one kernel. The target height and width
 * come from the second input, read on the host, and must agree with the output's shape.
 */
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void resize_bilinear_prepare(GPUBackend* backend, Node* node) {
  const BilinearNode* resize = node_as<BilinearNode>(node);
  ML_CHECK(node->inputs().size() == 2 && node->outputs().size() == 1);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  const Tensor* size = node->input(1);
  ML_CHECK(size->type() == kTensorI32 && size->elements() == 2);
  // These values are bound as plain numbers, so a later change to the size tensor does not reach
  // the kernel.
  const int32_t new_h = size->data<int32_t>()[0];
  const int32_t new_w = size->data<int32_t>()[1];
  ML_CHECK(node->input(0)->type() == kTensorF32 && node->output(0)->type() == kTensorF32);
  const std::vector<int32_t>& in = input->shape();
  ML_CHECK(in.size() == 4);
  const int32_t batch = in[0], in_h = in[1], in_w = in[2], channels = in[3];
  // The size decides how much is written; the output must hold exactly it.
  ML_CHECK(output->shape() == (std::vector<int32_t>{batch, new_h, new_w, channels}));
  if (output->elements() == 0) return;
  ML_CHECK(in_h > 0 && in_w > 0);
  // The second extent runs through the rows of the whole batch: batch 2 and new_h 10 give 20. The
  // two flags become int32 because set_argument takes no bool.
  add_ml_kernel(backend, "resize_bilinear",
                {extent(int64_t{new_w} * channels), extent(int64_t{batch} * new_h), 1},
                input->buffer(), output->buffer(), batch, in_h, in_w, new_h, new_w, channels,
                int32_t{resize->align_corners() ? 1 : 0},
                int32_t{resize->half_pixel_centers() ? 1 : 0});
}

}  // namespace ml::gpu
