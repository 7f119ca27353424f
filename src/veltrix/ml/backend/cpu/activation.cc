/*
 * Applies an activation function to a whole tensor, either for an Activation node or in place for
 * another layer. Relu and relu6 pick an element loop for the processor and, for int8, turn their
 * real-valued limits into quantised ones. Softmax computes in float, so an int8 tensor passes
 * through two scratch tensors that activation_prepare attaches to the node and activation_execute
 * hands back. An int8 softmax therefore needs its prepare step first.
 */
#include "veltrix/ml/backend/cpu/activation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "veltrix/ml/backend/cpu/activation_bodies.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/quantize.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// The kernels write the output by the input's count and element size.
void check_same_count(const Tensor* input, const Tensor* output) {
  ML_CHECK(output->type() == input->type());
  ML_CHECK(output->elements() == input->elements());
}

// round(x) (ties away from zero) as an integer, saturated so that a tiny
// or zero scale cannot overflow the bounds arithmetic; NaN counts as 0.
int64_t round_saturated(float x) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is caught
  // first.
  if (std::isnan(x)) return 0;
  return static_cast<int64_t>(std::round(std::clamp(x, -1e9f, 1e9f)));
}

void softmax_float(const Tensor* input, Tensor* output) {
  const int32_t elements = input->elements();
  const int32_t columns = input->shape().empty() ? 0 : input->shape().back();
  // A row length of 0 would divide by zero; such a tensor has no elements.
  if (elements <= 0 || columns <= 0) return;
  const int32_t rows = elements / columns;
  const float* in = input->data<float>();
  float* out = output->data<float>();
  for (int32_t r = 0; r < rows; ++r) {
    const float* x = in + static_cast<int64_t>(r) * columns;
    float* e = out + static_cast<int64_t>(r) * columns;
    // Subtracting the row's maximum makes the largest exponent 0, so exp cannot overflow for
    // finite input and the sum is at least 1. The row {1, 2, 3} gives exponents -2, -1, 0, a sum
    // of about 1.503 and results of about 0.090, 0.245, 0.665.
    float m = x[0];
    for (int32_t j = 1; j < columns; ++j) m = std::fmax(m, x[j]);
    float sum = 0.0f;
    // x[j] is read before e[j] is written, so in place works.
    for (int32_t j = 0; j < columns; ++j) {
      const float v = std::exp(x[j] - m);
      e[j] = v;
      sum = sum + v;
    }
    const float reciprocal = 1.0f / sum;
    for (int32_t j = 0; j < columns; ++j) e[j] = e[j] * reciprocal;
  }
}

[[noreturn]] void unknown_activation() {
  throw std::runtime_error("unknown activation function");
}

}  // namespace

ActivationExtraInfo::ActivationExtraInfo(const Tensor* input, const Tensor* output)
    : input_(std::make_unique<Tensor>(input->shape(), true, kTensorF32)),
      output_(std::make_unique<Tensor>(output->shape(), true, kTensorF32)) {}

ActivationExtraInfo::~ActivationExtraInfo() = default;

void relu(const Tensor* input, Tensor* output) {
  const int32_t elements = input->elements();
  const bodies::ReluBodies run = bodies::choose_relu_bodies();
  if (input->type() == kTensorF32) {
    check_same_count(input, output);
    run.relu_f32(input->data<float>(), output->data<float>(), elements);
    return;
  }
  if (input->type() == kTensorI8) {
    ML_CHECK(input->quantization().zero_point.size() == 1);
    check_same_count(input, output);
    // The zero point is the byte that stands for real 0, so clamping at it is relu without leaving
    // int8. With z = -128 the values pass unchanged.
    const int8_t z = static_cast<int8_t>(input->quantization().zero_point[0]);
    run.relu_i8(input->data<int8_t>(), output->data<int8_t>(), elements, z);
    return;
  }
  ML_CHECK(false);
}

void relu6(const Tensor* input, Tensor* output) {
  const int32_t elements = input->elements();
  const bodies::ReluBodies run = bodies::choose_relu_bodies();
  if (input->type() == kTensorF32) {
    check_same_count(input, output);
    run.relu6_f32(input->data<float>(), output->data<float>(), elements);
    return;
  }
  if (input->type() == kTensorI8) {
    const QuantizationParameters& q = input->quantization();
    ML_CHECK(q.zero_point.size() == 1);
    ML_CHECK(q.scale.size() == 1);
    check_same_count(input, output);
    const int64_t z = static_cast<int8_t>(q.zero_point[0]);
    const float s = q.scale[0];
    // With scale 0.05 and zero point -100 the real range 0 to 6 becomes -100 to 20, since 6 / 0.05
    // = 120. With zero point 100 the sum 220 is cut to 127. A scale of 0 gives infinity here,
    // saturating to 127, and NaN in the next line, leaving low at z.
    const int8_t high = static_cast<int8_t>(std::min<int64_t>(z + round_saturated(6.0f / s), 127));
    const int8_t low = static_cast<int8_t>(std::max<int64_t>(z + round_saturated(0.0f / s), -128));
    run.relu6_i8(input->data<int8_t>(), output->data<int8_t>(), elements, low, high);
    return;
  }
  ML_CHECK(false);
}

void softmax(const Tensor* input, Tensor* output, const ActivationExtraInfo* extra_info) {
  if (input->type() == kTensorF32) {
    check_same_count(input, output);
    softmax_float(input, output);
    return;
  }
  if (input->type() == kTensorI8) {
    const ActivationExtraInfo* ei = extra_info;
    // Null when the node was not prepared for int8 or holds another kind of extra information.
    ML_CHECK(ei);
    check_same_count(input, output);
    check_same_count(ei->input(), ei->output());
    // The input is read completely into scratch before the output is written, so both may be the
    // same tensor.
    dequantize(input, ei->input());
    softmax_float(ei->input(), ei->output());
    quantize(ei->output(), output);
    return;
  }
  ML_CHECK(false);
}

void apply_activation(const Tensor* input, Tensor* output, ActivationFunction activation,
                      const ActivationExtraInfo* extra_info) {
  switch (activation) {
    case kActivationLinear:
      if (input != output) copy_tensor_data(input, output);
      return;
    case kActivationRelu:
      relu(input, output);
      return;
    case kActivationRelu6:
      relu6(input, output);
      return;
    case kActivationSoftmax:
      softmax(input, output, extra_info);
      return;
  }
  // Reached only by a value outside the enumerators above, as each case returns.
  unknown_activation();
}

void apply_activation_in_place(Tensor* tensor, ActivationFunction activation,
                               const ActivationExtraInfo* extra_info) {
  if (activation == kActivationLinear) return;
  if (activation < kActivationLinear || activation > kActivationSoftmax) unknown_activation();
  apply_activation(tensor, tensor, activation, extra_info);
}

void activation_prepare(Node* node) {
  const ActivationNode* activation = node_as<ActivationNode>(node);
  // The other functions need no scratch, so their nodes leave before the input and output counts
  // are checked; activation_execute checks those for every function.
  if (activation->activation() != kActivationSoftmax) return;
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  if (node->input(0)->type() != kTensorI8) return;
  // The scratch takes the shapes the tensors have at this moment.
  node->set_extra_info(std::make_shared<ActivationExtraInfo>(node->input(0), node->output(0)));
}

void activation_execute(Node* node) {
  const ActivationNode* activation = node_as<ActivationNode>(node);
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  // Holding a share keeps the scratch alive for the whole call. Without extra information the cast
  // below gives null, which float softmax, relu and relu6 accept.
  const std::shared_ptr<Node::NodeExtraInformation> info = node->extra_info();
  apply_activation(node->input(0), node->output(0), activation->activation(),
                   dynamic_cast<const ActivationExtraInfo*>(info.get()));
}

}  // namespace ml::cpu
