/*
 * Spreads each input pixel's channels over a square of output pixels, copying float values without
 * arithmetic. The shape checks all come before the first write, so the copy loop can fill the
 * output front to back and has to compute only where each run of channels starts in the input.
 */
#include "veltrix/ml/backend/cpu/depth_to_space.h"

#include <cstdint>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void execute_depth_to_space(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32) ML_CHECK(false);
  const int32_t elements = input->elements();
  ML_CHECK(output->elements() == elements);
  ML_CHECK(input->shape().size() == 4 && output->shape().size() == 4);
  // The divisions below need every extent; an empty input has nothing to move.
  if (elements == 0) return;
  const std::vector<int>& in = input->shape();
  const std::vector<int>& out = output->shape();
  const int input_height = in[1], input_width = in[2], input_depth = in[3];
  const int output_width = out[2], output_depth = out[3];
  ML_CHECK(output_depth > 0);
  const int block_size = out[1] / input_height;
  ML_CHECK(block_size >= 1);
  ML_CHECK(block_size == (output_width / input_width));
  ML_CHECK(block_size * block_size == (input_depth / output_depth));
  // Truncating divisions above accept sizes the block does not fill.
  ML_CHECK(out[0] == in[0] && out[1] == input_height * block_size &&
           output_width == input_width * block_size &&
           input_depth == output_depth * block_size * block_size);

  const float* src = input->data<float>();
  float* dst = output->data<float>();
  const int64_t b = block_size;
  for (int64_t n = 0; n < out[0]; ++n)
    for (int64_t y = 0; y < out[1]; ++y)
      for (int64_t x = 0; x < output_width; ++x) {
        // The first line finds the input pixel, the second the run of output_depth channels inside
        // it. For a 1 × 1 × 1 × 4 input with b = 2 and output depth 1, output pixel y = 1, x = 0
        // reads channel (1 × 2 + 0) × 1 = 2.
        const int64_t base =
            ((n * input_height + y / b) * input_width + x / b) * input_depth +
            ((y % b) * b + x % b) * output_depth;
        for (int64_t c = 0; c < output_depth; ++c) *dst++ = src[base + c];
      }
}

}  // namespace ml::cpu
