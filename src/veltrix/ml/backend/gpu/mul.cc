/*
 * Adds one "mul" kernel over two float inputs and a float output, with a work item per element.
 * Only element counts are compared, so shapes {2, 3} and {6} go together, while a one-element
 * operand against six is refused.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void mul_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  GPUTensor* input0 = input_tensor(backend, node, 0);
  GPUTensor* input1 = input_tensor(backend, node, 1);
  GPUTensor* output = output_tensor(backend, node, 0);
  // Element i times element i: broadcasting is refused rather than
  // computed wrongly.
  ML_CHECK(input0->elements() == output->elements());
  ML_CHECK(input1->elements() == output->elements());
  ML_CHECK(node->input(0)->type() == kTensorF32 && node->input(1)->type() == kTensorF32 &&
           node->output(0)->type() == kTensorF32);
  // An n of 0 gives an extent of 0, and no kernel is added.
  const int32_t n = input0->elements();
  add_ml_kernel(backend, "mul", {extent(n), 1, 1}, input0->buffer(), input1->buffer(),
                output->buffer(), n);
}

}  // namespace ml::gpu
