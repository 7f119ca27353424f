/*
 * Queues a single kernel that normalises a tensor by channel, using offset, scale, mean and
 * variance tensors found through the node's handles. The channel count is the input's last
 * dimension, and the checks run before anything is queued.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml::gpu {

void batch_normalization_prepare(GPUBackend* backend, Node* node) {
  const BatchNormalizationNode* norm = node_as<BatchNormalizationNode>(node);
  ML_CHECK(!node->inputs().empty() && node->outputs().size() == 1);
  check_word_elements(node);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  GPUTensor* offset = backend->tensor(norm->offset_handle());
  GPUTensor* scale = backend->tensor(norm->scale_handle());
  GPUTensor* mean = backend->tensor(norm->mean_handle());
  GPUTensor* variance = backend->tensor(norm->variance_handle());
  ML_CHECK(offset && scale && mean && variance);
  const int32_t n = input->elements();
  ML_CHECK(output->elements() == n);
  // Leaving here keeps a shape such as {4, 0} from failing the positive channel check below, and
  // nothing is dispatched for it.
  if (n == 0) return;
  const int32_t channels = input->shape().back();
  // The kernel reads channel i mod C of each parameter tensor.
  ML_CHECK(channels > 0);
  // Longer parameter tensors are accepted, since only their first C values are read.
  ML_CHECK(offset->elements() >= channels && scale->elements() >= channels &&
           mean->elements() >= channels && variance->elements() >= channels);
  // An input of {1, 8, 8, 16} has n = 1024, so the kernel receives 64 positions and 16 channels.
  add_ml_kernel(backend, "batch_normalization", {extent(n), 1, 1}, input->buffer(),
                offset->buffer(), scale->buffer(), mean->buffer(), variance->buffer(),
                output->buffer(), n / channels, channels, norm->epsilon());
}

}  // namespace ml::gpu
