#include "veltrix/ml/backend/cpu/equal.h"

#include <algorithm>
#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

void equal_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input0 = node->input(0);
  const Tensor* input1 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input0->type() == input1->type());
  ML_CHECK(output->type() == kTensorB);
  if (input0->type() != kTensorI32) ML_CHECK(false);
  ML_CHECK(ml::is_copy_broadcastable(input0->shape(), input1->shape()) ||
           ml::is_copy_broadcastable(input1->shape(), input0->shape()));
  const int32_t m = input0->elements();
  const int32_t n = input1->elements();
  // The cyclic indexing would divide by an empty input's zero count.
  const int32_t count = m == 0 || n == 0 ? 0 : std::max(m, n);
  // The result is written whole: a smaller output would be overrun.
  ML_CHECK(output->elements() == count);
  const int32_t* in0 = input0->data<int32_t>();
  const int32_t* in1 = input1->data<int32_t>();
  uint8_t* out = output->data<uint8_t>();
  for (int32_t i = 0; i < count; ++i) out[i] = in0[i % m] == in1[i % n] ? 1 : 0;
}

}  // namespace ml::cpu
