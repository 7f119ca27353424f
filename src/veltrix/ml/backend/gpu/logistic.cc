/*
 * Hands the back end one "logistic" kernel with a work item per output element, after checking
 * that input and output hold equally many elements of 32 bits. An empty output adds no kernel.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"

namespace ml::gpu {

void logistic_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  const int32_t size = output->elements();
  ML_CHECK(input->elements() == size);
  check_word_elements(node);
  add_ml_kernel(backend, "logistic", {extent(size), 1, 1}, input->buffer(), output->buffer(),
                size);
}

}  // namespace ml::gpu
