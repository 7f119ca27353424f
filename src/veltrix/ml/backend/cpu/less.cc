/*
 * Compares two tensors of one type element by element: less_execute checks the operands and picks
 * the element type, then the less template checks the counts and writes one byte per element.
 */
#include "veltrix/ml/backend/cpu/less.h"

#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

template <typename T>
void less(const Tensor* input, const Tensor* input2, Tensor* output) {
  const int32_t elements = input->elements();
  ML_CHECK(input2->elements() == elements);
  ML_CHECK(output->elements() == elements);
  const T* in0 = input->data<T>();
  const T* in1 = input2->data<T>();
  uint8_t* out = output->data<uint8_t>();
  // Equal values give 0, and so does a float NaN on either side: {1, 2} against {2, 2} writes {1,
  // 0}.
  for (int32_t i = 0; i < elements; ++i) out[i] = in0[i] < in1[i] ? 1 : 0;
}

}  // namespace

void less_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* input2 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(output->type() == kTensorB);
  const TensorType type = input->type();
  ML_CHECK(input2->type() == type);
  if (type == kTensorF32) {
    less<float>(input, input2, output);
    return;
  }
  if (type == kTensorI32) {
    less<int32_t>(input, input2, output);
    return;
  }
  ML_CHECK(false);
}

}  // namespace ml::cpu
