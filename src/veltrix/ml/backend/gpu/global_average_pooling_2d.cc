/*
 * Prepares the kernel that averages each channel of one float image. It serves both a pooling node
 * and a mean over the two middle axes of a rank-4 input: the checks narrow both to the same case,
 * and one launch with a work item per channel does the rest.
 */
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void global_average_pooling_2d_prepare(GPUBackend* backend, Node* node) {
  if (node->kind() == kNodeMean) {
    ML_CHECK(node->inputs().size() == 2);
    const Tensor* axis = node->input(1);
    ML_CHECK(axis->elements() == 2);
    // The axes may come in either order. They are read from host memory during preparation, so a
    // later change to them has no effect.
    ML_CHECK((axis->data<int>()[0] == 1 && axis->data<int>()[1] == 2) ||
             (axis->data<int>()[0] == 2 && axis->data<int>()[1] == 1));
    ML_CHECK(node->input(0)->shape().size() == 4);
  }
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  // The kernel averages each channel over the whole input: with more than
  // one image it would mix them, where the CPU operator averages each.
  ML_CHECK(input->type() == kTensorF32 && output->type() == kTensorF32);
  ML_CHECK(!input->shape().empty());
  if (input->shape().size() == 4) ML_CHECK(input->shape()[0] == 1);
  const int32_t channels = input->shape().back();
  ML_CHECK(output->elements() == channels);

  GPUTensor* input_gpu = input_tensor(backend, node, 0);
  GPUTensor* output_gpu = output_tensor(backend, node, 0);
  // The kernel receives the total element count beside the channel count: an input of {1, 7, 7,
  // 64} passes 3136 and 64, which is 49 values per channel.
  add_ml_kernel(backend, "global_average_pooling_2d", {extent(channels), 1, 1},
                input_gpu->buffer(), output_gpu->buffer(), input_gpu->elements(), channels);
}

}  // namespace ml::gpu
