/*
 * Applies AND, OR or NOT to boolean tensors: logical_execute checks the operand count for the
 * operation, then hands the node to logical_binary or logical_not, which check types and element
 * counts before they write.
 */
#include "veltrix/ml/backend/cpu/logical.h"

#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Op is a template parameter, so each lambda gets its own instance of the loop and can be inlined
// there.
template <typename Op>
void logical_binary(const Node* node, Op op) {
  const Tensor* input0 = node->input(0);
  const Tensor* input1 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input0->type() == kTensorB);
  ML_CHECK(input1->type() == kTensorB);
  ML_CHECK(output->type() == kTensorB);
  const int32_t elements = output->elements();
  ML_CHECK(input0->elements() == elements);
  ML_CHECK(input1->elements() == elements);
  const uint8_t* in0 = input0->data<uint8_t>();
  const uint8_t* in1 = input1->data<uint8_t>();
  uint8_t* out = output->data<uint8_t>();
  for (int32_t i = 0; i < elements; ++i) out[i] = op(in0[i], in1[i]) ? 1 : 0;
}

void logical_not(const Node* node) {
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == kTensorB);
  ML_CHECK(output->type() == kTensorB);
  const int32_t elements = output->elements();
  ML_CHECK(input->elements() == elements);
  const uint8_t* in = input->data<uint8_t>();
  uint8_t* out = output->data<uint8_t>();
  // Expects bytes of 0 or 1. The subtraction runs in int, hence the cast back to a byte.
  for (int32_t i = 0; i < elements; ++i) out[i] = static_cast<uint8_t>(1 - in[i]);
}

}  // namespace

void logical_execute(Node* node) {
  const LogicalNode* logical = node_as<LogicalNode>(node);
  ML_CHECK(node->outputs().size() == 1);
  switch (logical->operation()) {
    case kLogicalAnd:
      // The count is checked here because logical_binary reads input 1 without a check of its own.
      ML_CHECK(node->inputs().size() == 2);
      logical_binary(node, [](uint8_t a, uint8_t b) { return a == 1 && b == 1; });
      return;
    case kLogicalNot:
      ML_CHECK(node->inputs().size() == 1);
      logical_not(node);
      return;
    case kLogicalOr:
      ML_CHECK(node->inputs().size() == 2);
      logical_binary(node, [](uint8_t a, uint8_t b) { return a == 1 || b == 1; });
      return;
    default:
      ML_CHECK(false);
  }
}

}  // namespace ml::cpu
