/*
 * Averages a tensor over the axes listed in its second input. Axes {1, 2} of a 4-D input go to the
 * global average pooling operator through a temporary node. Other axis lists must be trailing, so
 * each output value is the mean of one run of consecutive elements and a single loop serves every
 * rank. The element type then picks a float loop or an integer loop that sums first and rescales
 * once per run.
 */
#include "veltrix/ml/backend/cpu/mean.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/cpu/global_average_pooling_2d.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Takes {2, 1} too, which the general path would reject as not ascending. The data is read as
// int32, so the caller must check the axis type first.
bool is_spatial(const Tensor* axis, const Tensor* input) {
  if (axis->elements() != 2 || input->shape().size() != 4) return false;
  const int32_t* a = axis->data<int32_t>();
  return (a[0] == 1 && a[1] == 2) || (a[0] == 2 && a[1] == 1);
}

}  // namespace

void execute_mean(Node* base) {
  Node* node = base;
  ML_CHECK(base->inputs().size() == 2);
  const Tensor* input = node->input(0);
  const Tensor* axis = node->input(1);
  ML_CHECK(axis->type() == kTensorI32);
  if (is_spatial(axis, input)) {
    // The pooling operator reads only the data input.
    Node pooling(node->graph(), kNodeGlobalAveragePooling2D);
    pooling.inputs() = {node->inputs()[0]};
    pooling.outputs() = node->outputs();
    execute_global_average_pooling_2d(&pooling);
    return;
  }
  ML_CHECK(node->outputs().size() == 1);
  Tensor* output = node->output(0);
  const std::vector<int>& input_shape = input->shape();
  ML_CHECK(axis->elements() <= static_cast<int32_t>(input_shape.size()));
  const int32_t* axis_data = axis->data<int32_t>();
  const int32_t count = axis->elements();
  const int32_t start_axis = count > 0 ? axis_data[0] : 0;
  // From a start of 2 with two axes only {2, 3} passes; gaps, duplicates and descending lists
  // fail.
  for (int32_t i = 0; i < count; ++i) ML_CHECK(axis_data[i] == start_axis + i);
  // Runs of consecutive elements are the mean over the listed axes only
  // when those are the trailing ones.
  if (count > 0) {
    ML_CHECK(start_axis >= 0);
    ML_CHECK(start_axis + count == static_cast<int32_t>(input_shape.size()));
  }
  // Shape [2, 3, 4] with axes {1, 2} gives a run of 12 and 24 / 12 = 2 runs. Without axes the run
  // stays 1.
  int64_t run = 1;
  for (int32_t i = 0; i < count; ++i) run *= input_shape[static_cast<size_t>(start_axis + i)];
  // A zero extent among the reduced axes would make the next line divide by zero.
  ML_CHECK(run >= 1);
  const int64_t runs = input->elements() / run;
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  ML_CHECK(output->elements() == runs);

  if (input->type() == kTensorF32) {
    const float* in = input->data<float>();
    float* out = output->data<float>();
    for (int64_t i = 0; i < runs; ++i) {
      const float* first = in + i * run;
      // Starting from the first element instead of 0 lets a run of one keep −0.0.
      float sum = first[0];
      for (int64_t k = 1; k < run; ++k) sum += first[k];
      out[i] = sum / static_cast<float>(run);
    }
    return;
  }
  const QuantizationParameters& q_in = input->quantization();
  const QuantizationParameters& q_out = output->quantization();
  ML_CHECK(!q_in.scale.empty() && !q_in.zero_point.empty());
  ML_CHECK(!q_out.scale.empty() && !q_out.zero_point.empty());
  if (runs == 0) return;
  // Folding the division by run into the scale leaves one rescale per output: scales 0.5 and 0.25
  // with a run of 4 give 2 / 4 = 0.5.
  const float real_multiplier = (q_in.scale[0] / q_out.scale[0]) / static_cast<float>(run);
  int32_t multiplier = 0;
  int32_t shift = 0;
  quantize_multiplier(real_multiplier, &multiplier, &shift);
  // In 64 bits: neither a forged zero point nor a long run may overflow.
  const int64_t z_in = std::clamp<int64_t>(q_in.zero_point[0], INT32_MIN, INT32_MAX);
  const int8_t* in = input->data<int8_t>();
  int8_t* out = output->data<int8_t>();
  for (int64_t i = 0; i < runs; ++i) {
    int64_t acc = 0;
    for (int64_t k = 0; k < run; ++k) acc += in[i * run + k] - z_in;
    out[i] = requantize_sum(saturate_sum(acc), multiplier, shift, q_out.zero_point[0]);
  }
}

}  // namespace ml::cpu
