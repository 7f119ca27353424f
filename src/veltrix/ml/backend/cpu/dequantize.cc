/*
 * Converts an int8 tensor to float using the single scale and zero point carried by the input. The
 * prepare step checks types and quantisation; the execute step repeats just the input and output
 * counts and compares element counts, so it relies on prepare having passed before it reads the
 * first scale and zero point.
 */
#include "veltrix/ml/backend/cpu/dequantize.h"

#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void dequantize_prepare(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  ML_CHECK(input->type() == kTensorI8);
  ML_CHECK(input->quantization().scale.size() == 1);
  ML_CHECK(input->quantization().zero_point.size() == 1);
  ML_CHECK(input->quantization().quantized_dimension == 0);
  ML_CHECK(output->type() == kTensorF32);
}

void dequantize_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  // Every input element is written: a smaller output would be overrun.
  ML_CHECK(output->elements() == input->elements());
  const float scale = input->quantization().scale[0];
  const int32_t zero_point = static_cast<int32_t>(input->quantization().zero_point[0]);
  const int8_t* in = input->data<int8_t>();
  float* out = output->data<float>();
  const int32_t count = input->elements();
  // Widening before the subtraction keeps the full range, down to -128 - 127 = -255. With zero
  // point -128 and scale 0.5, a stored 10 becomes 138 × 0.5 = 69.
  for (int32_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(static_cast<int32_t>(in[i]) - zero_point) * scale;
}

}  // namespace ml::cpu
