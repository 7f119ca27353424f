/*
 * Checks the operand count and types, then hands the subtraction to the shared binary-operator
 * helpers, chosen by element type.
 */
#include "veltrix/ml/backend/cpu/sub.h"

#include "veltrix/ml/backend/cpu/binary_op.h"
#include "veltrix/ml/node/node.h"

namespace ml::cpu {

void sub_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input0 = node->input(0);
  const Tensor* input1 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input0->type() == output->type());
  ML_CHECK(input1->type() == output->type());
  // Both inputs were checked against the output type, so this one switch settles the type of all
  // three tensors. Int8 has its own helper instead of the plain template.
  switch (output->type()) {
    case kTensorF32:
      binary_op<float>(input0, input1, output, false, Subtract{});
      return;
    case kTensorI32:
      binary_op<int32_t>(input0, input1, output, false, Subtract{});
      return;
    case kTensorI8:
      binary_op_int8(input0, input1, output, false, Subtract{});
      return;
    default:
      ML_CHECK(false);
  }
}

}  // namespace ml::cpu
