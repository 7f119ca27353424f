/*
 * Converts tensor contents between float and integer form, and remaps int8 tensors through a
 * table. The tensor functions check their arguments first and then run one flat loop over the
 * elements, writing into memory the output tensor already holds. Scales and zero points come from
 * the integer side: the output when quantizing, the input when dequantizing. The int8 path shares
 * its rounding and clamping with the single-value functions, while int32 has its own loop because
 * its upper limit has no exact float.
 */
#include "veltrix/ml/quantize.h"

#include <cmath>
#include <cstddef>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/tensor.h"

namespace ml {

namespace {

// Clamps with the number-preferring minimum first, so NaN ends at `high`.
float clamp_number(float x, float low, float high) { return std::fmax(std::fmin(x, high), low); }

// float(q − zero_point) with the difference in 64 bits. A model's zero
// point near the ends of the 64-bit range would overflow that difference;
// then it is taken in double, which only rounds where float rounds anyway.
float offset_value(int64_t q, int64_t zero_point) {
  int64_t difference;
  // The builtin returns true on overflow, so `difference` is used only when it is exact.
  if (!__builtin_sub_overflow(q, zero_point, &difference)) return static_cast<float>(difference);
  return static_cast<float>(static_cast<double>(q) - static_cast<double>(zero_point));
}

// Must run before scale[0] and zero_point[0] are read, since either list may be empty.
void check_per_tensor(const QuantizationParameters& q) {
  ML_CHECK(q.scale.size() == 1);
  ML_CHECK(q.zero_point.size() == 1);
  ML_CHECK(q.quantized_dimension == 0);
}

// Relies on the checks in dequantize: the lists are equally long, not empty, and hold either one
// entry or one per innermost position.
template <typename Q>
void dequantize_elements(const Tensor* input, Tensor* output) {
  const QuantizationParameters& q = input->quantization();
  const Q* in = input->data<Q>();
  float* out = output->data<float>();
  const int32_t count = input->elements();
  if (q.scale.size() == 1) {
    const float scale = q.scale[0];
    const int64_t zero_point = q.zero_point[0];
    for (int32_t i = 0; i < count; ++i)
      out[i] = scale * offset_value(in[i], zero_point);
    return;
  }
  const size_t channels = q.scale.size();
  for (int32_t i = 0; i < count; ++i) {
    // The innermost dimension varies fastest, so the remainder is the channel: with shape [2, 3]
    // and three scales, element 4 is row 1, channel 1.
    const size_t j = static_cast<size_t>(i) % channels;
    out[i] = q.scale[j] * offset_value(in[i], q.zero_point[j]);
  }
}

}  // namespace

void quantize(const Tensor* input, Tensor* output) {
  ML_CHECK(input->elements() == output->elements());
  ML_CHECK(input->type() == kTensorF32);
  const QuantizationParameters& q = output->quantization();
  const float* in = input->data<float>();
  const int32_t count = input->elements();
  if (output->type() == kTensorI32) {
    check_per_tensor(q);
    const float scale = q.scale[0];
    const float zero_point = static_cast<float>(q.zero_point[0]);
    int32_t* out = output->data<int32_t>();
    for (int32_t i = 0; i < count; ++i) {
      // 2^31 itself is representable; it saturates to the largest int32.
      const float v = clamp_number(std::round(in[i] / scale) + zero_point, -2147483648.0f,
                                   2147483648.0f);
      // Casting 2^31 to int32_t would be undefined, so it is caught here; a NaN input was clamped
      // to that bound and also becomes INT32_MAX. The lower bound -2^31 converts exactly.
      out[i] = v >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(v);
    }
    return;
  }
  if (output->type() == kTensorI8) {
    check_per_tensor(q);
    const float scale = q.scale[0];
    const float zero_point = static_cast<float>(q.zero_point[0]);
    int8_t* out = output->data<int8_t>();
    for (int32_t i = 0; i < count; ++i)
      out[i] = static_cast<int8_t>(quantize_clamped(in[i], scale, zero_point, -128, 127));
    return;
  }
  ML_CHECK(false);
}

void dequantize(const Tensor* input, Tensor* output) {
  ML_CHECK(input->elements() == output->elements());
  ML_CHECK(output->type() == kTensorF32);
  ML_CHECK(input->type() == kTensorI32 || input->type() == kTensorI8);
  const QuantizationParameters& q = input->quantization();
  ML_CHECK(q.scale.size() == q.zero_point.size());
  ML_CHECK(q.quantized_dimension == 0);
  // Without these two the element loop would index past the lists.
  ML_CHECK(!q.scale.empty());
  // A tensor without dimensions counts as one channel, so it needs exactly one scale.
  const int innermost = input->shape().empty() ? 1 : input->shape().back();
  ML_CHECK(q.scale.size() == 1 || q.scale.size() == static_cast<size_t>(innermost));
  if (input->type() == kTensorI32)
    dequantize_elements<int32_t>(input, output);
  else
    dequantize_elements<int8_t>(input, output);
}

int quantize_value(float x, float scale, float zero_point) {
  return static_cast<int>(quantize_clamped(x, scale, zero_point, -128, 127));
}

// With x = 1.25, scale 0.5 and zero point 10, the quotient 2.5 rounds to 3 and gives 13. Clamping
// comes last, so the zero point cannot push the result out of range.
float quantize_clamped(float x, float scale, float zero_point, float low, float high) {
  return clamp_number(std::round(x / scale) + zero_point, low, high);
}

float dequantize_value(int8_t q, int64_t zero_point, float scale) {
  return scale * offset_value(q, zero_point);
}

void apply_lookup_table(const Tensor* input, Tensor* output,
                        const std::vector<int8_t>& lookup_table) {
  ML_CHECK(lookup_table.size() == 256);
  const int32_t elements = output->elements();
  ML_CHECK(input->elements() == elements);
  const int8_t* in = input->data<int8_t>();
  int8_t* out = output->data<int8_t>();
  // The sum is computed as int, so -128 maps to entry 0 and 127 to entry 255, within the 256
  // entries checked above.
  for (int32_t i = 0; i < elements; ++i) out[i] = lookup_table[static_cast<size_t>(in[i] + 128)];
}

}  // namespace ml
