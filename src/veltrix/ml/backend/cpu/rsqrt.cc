/*
 * Computes a reciprocal square root for each float of a tensor in one pass, so 4 becomes 0.5. The
 * checks come first and let the loop index both buffers with one counter.
 */
#include "veltrix/ml/backend/cpu/rsqrt.h"

#include <cmath>
#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void rsqrt_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32) ML_CHECK(false);
  // Element counts are compared, not shapes, because the loop treats both tensors as flat.
  ML_CHECK(output->elements() == input->elements());
  const int32_t elements = input->elements();
  const float* in = input->data<float>();
  float* out = output->data<float>();
  // A true division by a rounded root, never an estimate instruction.
  for (int32_t j = 0; j < elements; ++j) out[j] = 1.0f / std::sqrt(in[j]);
}

}  // namespace ml::cpu
