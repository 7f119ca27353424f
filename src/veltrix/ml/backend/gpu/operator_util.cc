#include "veltrix/ml/backend/gpu/operator_util.h"

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

GPUTensor* input_tensor(GPUBackend* backend, const Node* node, size_t i) {
  return backend->tensor(node->inputs()[i]);
}

GPUTensor* output_tensor(GPUBackend* backend, const Node* node, size_t i) {
  return backend->tensor(node->outputs()[i]);
}

void check_word_elements(const Node* node) {
  for (size_t i = 0; i < node->inputs().size(); ++i)
    ML_CHECK(node->input(i)->element_size() == 4);
  for (size_t i = 0; i < node->outputs().size(); ++i)
    ML_CHECK(node->output(i)->element_size() == 4);
}

}  // namespace ml::gpu
