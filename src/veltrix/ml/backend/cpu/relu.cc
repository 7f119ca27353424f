/*
 * Clamps float tensors element by element, with one loop per operator. Both entry points run the
 * shared operand check before touching data, and the loops rely on its equal counts to index input
 * and output with one counter.
 */
#include "veltrix/ml/backend/cpu/relu.h"

#include <cmath>
#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Both rectifiers write one float per float of the same count; anything
// else would write past the output.
void check_operands(const Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  ML_CHECK(input->type() == kTensorF32 && output->type() == kTensorF32);
  ML_CHECK(input->elements() == output->elements());
}

}  // namespace

void execute_relu(Node* node) {
  const ReluNode* relu = node_as<ReluNode>(node);
  check_operands(node);
  const float threshold = relu->threshold();
  const float max_value = relu->max_value();
  const float slope = relu->negative_slope();
  const float* in = node->input(0)->data<float>();
  float* out = node->output(0)->data<float>();
  const int32_t count = node->input(0)->elements();
  for (int32_t i = 0; i < count; ++i) {
    const float x = in[i];
    // Threshold 1, slope 0.5 and maximum 6 turn 8 into 6, −1 into (−1 − 1) × 0.5 = −1, and leave 3
    // alone. A NaN fails both comparisons and so reaches the last branch.
    if (x > max_value)
      out[i] = max_value;
    else if (x < threshold)
      out[i] = (x - threshold) * slope;
    else
      out[i] = x;
  }
}

void execute_relu6(Node* node) {
  check_operands(node);
  const float* in = node->input(0)->data<float>();
  float* out = node->output(0)->data<float>();
  const int32_t count = node->input(0)->elements();
  // The minimum must come first for a NaN to become 6; with the two calls swapped it would become
  // 0.
  for (int32_t i = 0; i < count; ++i) out[i] = std::fmax(std::fmin(in[i], 6.0f), 0.0f);
}

}  // namespace ml::cpu
