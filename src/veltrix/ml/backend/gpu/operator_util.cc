#include "veltrix/ml/backend/gpu/operator_util.h"

#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

namespace {

// Model data sets the operand lists; an operand the back end made no device
// tensor for (an omitted one, say) must fail here, not at a dereference.
GPUTensor* device_tensor(GPUBackend* backend, const std::vector<int>& handles, size_t i) {
  ML_CHECK(i < handles.size());
  GPUTensor* tensor = backend->tensor(handles[i]);
  ML_CHECK(tensor != nullptr);
  return tensor;
}

}  // namespace

GPUTensor* input_tensor(GPUBackend* backend, const Node* node, size_t i) {
  return device_tensor(backend, node->inputs(), i);
}

GPUTensor* output_tensor(GPUBackend* backend, const Node* node, size_t i) {
  return device_tensor(backend, node->outputs(), i);
}

void check_word_elements(const Node* node) {
  for (size_t i = 0; i < node->inputs().size(); ++i)
    ML_CHECK(node->input(i)->element_size() == 4);
  for (size_t i = 0; i < node->outputs().size(); ++i)
    ML_CHECK(node->output(i)->element_size() == 4);
}

}  // namespace ml::gpu
