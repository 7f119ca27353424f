/*
 * Computes the logistic function over a float tensor through tanh, which equals 1 / (1 + e^-x) but
 * has no exponential that could overflow for large |x|.
 */
#include "veltrix/ml/backend/cpu/logistic.h"

#include <cmath>
#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void logistic_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32) ML_CHECK(false);
  const int32_t elements = input->elements();
  ML_CHECK(output->elements() == elements);
  const float* in = input->data<float>();
  float* out = output->data<float>();
  // For x = 0, tanh gives 0 and the result is exactly 0.5.
  for (int32_t j = 0; j < elements; ++j) out[j] = std::fma(std::tanh(in[j] * 0.5f), 0.5f, 0.5f);
}

}  // namespace ml::cpu
