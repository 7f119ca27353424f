/*
 * Converts a tensor element by element to an 8-bit type, going through float. quantize_prepare
 * only validates and must have passed first, because quantize_execute reads the scales and zero
 * points without checking that they exist. Execution picks the input type, then convert_to the
 * output type and its range, and convert runs the loop.
 */
#include "veltrix/ml/backend/cpu/quantize.h"

#include <cstdint>
#include <type_traits>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/quantize.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Q2 for a float input, Q3 (the product rounded to float before the
// division) for an integer one.
template <typename In, typename Out>
void convert(const Tensor* input, Tensor* output, float low, float high) {
  const QuantizationParameters& out_q = output->quantization();
  // Index 0 is read unchecked here and relies on quantize_prepare having found exactly one scale
  // and one zero point.
  const float scale = out_q.scale[0];
  const float zero_point = static_cast<float>(static_cast<int32_t>(out_q.zero_point[0]));
  float in_scale = 1.0f;
  int32_t in_zero_point = 0;
  // A float input's quantisation is never touched, so its lists may be empty.
  if constexpr (!std::is_same_v<In, float>) {
    in_scale = input->quantization().scale[0];
    in_zero_point = static_cast<int32_t>(input->quantization().zero_point[0]);
  }
  const In* in = input->data<In>();
  Out* out = output->data<Out>();
  const int32_t count = input->elements();
  for (int32_t i = 0; i < count; ++i) {
    float x;
    if constexpr (std::is_same_v<In, float>)
      x = in[i];
    else
      x = static_cast<float>(static_cast<int32_t>(in[i]) - in_zero_point) * in_scale;
    // For a uint8 200 with input zero point 128 and scale 0.5, x is 36; an output scale of 0.25
    // and zero point -10 give 144 - 10 = 134, clamped to 127 for int8. The clamp comes before the
    // cast, which could not hold 134.
    out[i] = static_cast<Out>(quantize_clamped(x, scale, zero_point, low, high));
  }
}

template <typename In>
void convert_to(const Tensor* input, Tensor* output) {
  // low and high must match Out's limits, since they alone keep the narrowing cast in range.
  if (output->type() == kTensorI8)
    convert<In, int8_t>(input, output, -128.0f, 127.0f);
  else if (output->type() == kTensorU8)
    convert<In, uint8_t>(input, output, 0.0f, 255.0f);
}

}  // namespace

void quantize_prepare(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  if (input->type() == kTensorI8 || input->type() == kTensorU8) {
    ML_CHECK(input->quantization().scale.size() == 1);
    ML_CHECK(input->quantization().zero_point.size() == 1);
    ML_CHECK(input->quantization().quantized_dimension == 0);
  }
  ML_CHECK(input->type() == kTensorF32 || input->type() == kTensorI8 ||
           input->type() == kTensorU8);
  ML_CHECK(output->type() == kTensorI8 || output->type() == kTensorU8);
  ML_CHECK(output->quantization().scale.size() == 1);
  ML_CHECK(output->quantization().zero_point.size() == 1);
  ML_CHECK(output->quantization().quantized_dimension == 0);
}

void quantize_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  // Every input element is written: a smaller output would be overrun.
  ML_CHECK(output->elements() == input->elements());
  switch (input->type()) {
    case kTensorF32:
      convert_to<float>(input, output);
      return;
    case kTensorI8:
      convert_to<int8_t>(input, output);
      return;
    case kTensorU8:
      convert_to<uint8_t>(input, output);
      return;
    default:
      return;
  }
}

}  // namespace ml::cpu
