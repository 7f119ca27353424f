/*
 * Prepares relu and relu6, each as one kernel over the input's element count. Both run the same
 * operand check before binding buffers, so the count taken from the input also fits the output.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml::gpu {

namespace {

// One float out per float in; a shorter output would be written past.
void check_operands(GPUBackend* backend, const Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  ML_CHECK(input_tensor(backend, node, 0)->elements() ==
           output_tensor(backend, node, 0)->elements());
  check_word_elements(node);
}

}  // namespace

// The three node values are bound by position after the count. A swapped pair would still compile
// and bind, so this order has to match the kernel's parameters.
void relu_prepare(GPUBackend* backend, Node* node) {
  const ReluNode* relu = node_as<ReluNode>(node);
  check_operands(backend, node);
  GPUTensor* input = input_tensor(backend, node, 0);
  const int32_t n = input->elements();
  add_ml_kernel(backend, "relu", {extent(n), 1, 1}, input->buffer(),
                output_tensor(backend, node, 0)->buffer(), n, relu->max_value(),
                relu->negative_slope(), relu->threshold());
}

// No limits are bound, unlike in relu_prepare, so the kernel has to hold them itself.
void relu6_prepare(GPUBackend* backend, Node* node) {
  check_operands(backend, node);
  GPUTensor* input = input_tensor(backend, node, 0);
  const int32_t n = input->elements();
  add_ml_kernel(backend, "activation_relu6", {extent(n), 1, 1}, input->buffer(),
                output_tensor(backend, node, 0)->buffer(), n);
}

}  // namespace ml::gpu
