/*
 * Writes a tensor's dimensions into an int32 output with a single work item. The output must have
 * one element per dimension, so an input of rank 4 needs 4.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void shape_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  const int32_t rank = static_cast<int32_t>(input->shape().size());
  ML_CHECK(node->output(0)->type() == kTensorI32);
  ML_CHECK(output->elements() == rank);
  // The kernel's source is this shape buffer; the input's own data is never bound.
  thorium::DeviceBuffer* shape = backend->shape_buffer(node->inputs()[0], rank);
  add_ml_kernel(backend, "shape", {1, 1, 1}, shape, output->buffer(), rank);
}

}  // namespace ml::gpu
