/*
 * Runs the element-wise operators through one shared template. Each entry point passes a small
 * operation object; the template validates the node, then picks the broadcasting loop by the
 * output's element type.
 */
#include "veltrix/ml/backend/cpu/arithmetic.h"

#include <cstdint>

#include "veltrix/ml/backend/cpu/binary_op.h"
#include "veltrix/ml/node/node.h"

namespace ml::cpu {

namespace {

// The checks every member makes, then the body for the element type.
template <typename Op>
void execute(Node* node, Op op) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input0 = node->input(0);
  const Tensor* input1 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input0->type() == output->type());
  ML_CHECK(input1->type() == output->type());
  switch (output->type()) {
    case kTensorF32:
      binary_op<float>(input0, input1, output, op);
      return;
    case kTensorI32:
      // Decided at compile time, so an operation without an int32 form does not instantiate that
      // loop; its int32 tensors break out to the failing check at the end.
      if constexpr (HasInt32<Op>) {
        binary_op<int32_t>(input0, input1, output, op);
        return;
      }
      break;
    case kTensorI8:
      binary_op_int8(input0, input1, output, op);
      return;
    default:
      break;
  }
  ML_CHECK(false);
}

}  // namespace

void add_execute(Node* node) { execute(node, Add{}); }

void sub_execute(Node* node) { execute(node, Subtract{}); }

void mul_execute(Node* node) { execute(node, Multiply{}); }

void squared_difference_execute(Node* node) { execute(node, SquaredDifference{}); }

}  // namespace ml::cpu
