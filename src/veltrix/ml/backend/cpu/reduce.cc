/*
 * Collapses a whole boolean tensor to one byte, as a conjunction or a disjunction. The entry point
 * checks the operand counts and the axis type, then picks a helper by the node's operation; the
 * helper checks the tensor types and the single output element before it scans. Both scans stop at
 * the first element that settles the answer.
 */
#include "veltrix/ml/backend/cpu/reduce.h"

#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

void reduce_all(const Tensor* input, Tensor* output) {
  ML_CHECK(input->type() == kTensorB);
  ML_CHECK(output->type() == kTensorB);
  ML_CHECK(output->elements() == 1);
  const uint8_t* in = input->data<uint8_t>();
  uint8_t result = 1;
  for (int32_t i = 0; i < input->elements(); ++i) {
    // Just the lowest bit counts here, while reduce_any tests the whole byte: a byte of 2 is false
    // in this scan and true in that one.
    if ((in[i] & 1) == 0) {
      result = 0;
      break;
    }
  }
  output->data<uint8_t>()[0] = result;
}

void reduce_any(const Tensor* input, Tensor* output) {
  ML_CHECK(input->type() == kTensorB);
  ML_CHECK(output->type() == kTensorB);
  ML_CHECK(output->elements() == 1);
  const uint8_t* in = input->data<uint8_t>();
  uint8_t result = 0;
  for (int32_t i = 0; i < input->elements(); ++i) {
    if (in[i] != 0) {
      result = 1;
      break;
    }
  }
  output->data<uint8_t>()[0] = result;
}

}  // namespace

void execute_reduce(Node* node) {
  const ReduceNode* reduce = node_as<ReduceNode>(node);
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* axis = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(axis->type() == kTensorI32);
  switch (reduce->operation()) {
    case kReduceAll:
      reduce_all(input, output);
      return;
    case kReduceAny:
      reduce_any(input, output);
      return;
    default:
      ML_CHECK(false);
  }
}

}  // namespace ml::cpu
