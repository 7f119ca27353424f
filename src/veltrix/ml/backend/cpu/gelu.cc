/*
 * Evaluates GELU through a shared table of factors instead of computing tanh per element. Float
 * tensors look up a factor for each value. Int8 tensors go through a 256-entry byte table that the
 * prepare step fills using the same scalar function, so prepare must run before an int8 execute.
 */
#include "veltrix/ml/backend/cpu/gelu.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/quantize.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

constexpr int kGridPoints = 512;

std::array<float, 513> build_gelu_table() {
  std::array<float, 513> table{};
  for (int k = 0; k < kGridPoints; ++k) {
    const float a = static_cast<float>(k) * 0.005859375f;  // k × 3/512, exact
    // These lines form w = 0.7978846 × a × (1 + 0.044715 × a²), the argument of the usual tanh
    // approximation, where 0.7978846 is about √(2/π).
    const float u = a * 0.044715f;
    const float v = std::fma(u, a, 1.0f);
    const float w = (a * 0.7978846f) * v;
    table[k] = (std::tanh(w) + 1.0f) * 0.5f;
  }
  // Set by hand because the formula gives only about 0.9988 at 3; an exact 1 lets large inputs
  // pass through unchanged.
  table[kGridPoints] = 1.0f;
  return table;
}

// The grid index of |x|: saturates at 512, and a NaN (which compares false
// everywhere) takes 0.
int table_index(float x) {
  // For x = -1.5 this is 0.5 × 512 = 256. The cast truncates, so values between grid points use
  // the lower one.
  const float t = (std::fabs(x) / 3.0f) * 512.0f;
  if (t < 512.0f) return static_cast<int>(t);
  return std::isnan(t) ? 0 : kGridPoints;
}

}  // namespace

const std::array<float, 513>& gelu_table() {
  static std::once_flag once;
  static std::array<float, 513> table;
  std::call_once(once, [] { table = build_gelu_table(); });
  return table;
}

// The table covers |x| only; negative inputs rely on Φ(-x) = 1 - Φ(x). A NaN picks entry 0, which
// is 0.5, and the multiplication still returns NaN.
float gelu(float x) {
  const float entry = gelu_table()[table_index(x)];
  return x * (x < 0 ? 1.0f - entry : entry);
}

namespace twin {

void gelu_f32(const float* in, float* out, int32_t count) {
  for (int32_t j = 0; j < count; ++j) out[j] = gelu(in[j]);
}

}  // namespace twin

namespace {

struct GeluChoice {
  decltype(&twin::gelu_f32) body;
  const char* name;
};

// The body is fixed at compile time by the target architecture, with no processor test at run
// time.
GeluChoice choose_gelu_body() {
#if defined(__x86_64__)
  return {avx2::gelu_f32, "avx2"};
#else
  return {twin::gelu_f32, "twin"};
#endif
}

}  // namespace

// The shared table is built before any check, so a float node also has it ready before its first
// execute.
void gelu_prepare(Node* node) {
  gelu_table();
  ML_CHECK(node->inputs().size() == 1);
  const Tensor* input = node->input(0);
  if (input->type() != kTensorI8) return;
  ML_CHECK(node->outputs().size() == 1);
  const QuantizationParameters& in_q = input->quantization();
  const QuantizationParameters& out_q = node->output(0)->quantization();
  check_per_tensor_quantization(in_q, out_q);
  std::vector<int8_t> table(256);
  const float out_zero_point = static_cast<float>(out_q.zero_point[0]);
  // The counter is an int because an int8_t could never exceed 127 and the loop would not end.
  for (int q = -128; q <= 127; ++q) {
    const float x = dequantize_value(static_cast<int8_t>(q), in_q.zero_point[0], in_q.scale[0]);
    table[q + 128] = static_cast<int8_t>(quantize_value(gelu(x), out_q.scale[0], out_zero_point));
  }
  node->lookup_table() = std::move(table);
}

void gelu_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() == kTensorI8) {
    apply_lookup_table(input, output, node->lookup_table());
    return;
  }
  if (input->type() == kTensorF32) {
    const int32_t elements = output->elements();
    ML_CHECK(input->elements() == elements);
    choose_gelu_body().body(input->data<float>(), output->data<float>(), elements);
    return;
  }
  ML_CHECK(false);
}

}  // namespace ml::cpu
