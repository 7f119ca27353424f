#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"

namespace ml::gpu {

void depth_to_space_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  const int32_t size = output->elements();
  ML_CHECK(input->elements() == size);
  check_word_elements(node);
  ML_CHECK(input->shape().size() == 4 && output->shape().size() == 4);
  // The kernel's extents cover one image; further batch items would be
  // left unwritten.
  ML_CHECK(input->shape()[0] == 1);
  // The divisions below need every extent; an empty input has nothing to move.
  if (size == 0) return;
  const std::vector<int32_t>& in = input->shape();
  const std::vector<int32_t>& out = output->shape();
  const int32_t input_height = in[1], input_width = in[2], input_depth = in[3];
  const int32_t output_width = out[2], output_depth = out[3];
  const int32_t block_size = out[1] / input_height;
  ML_CHECK(block_size == (output_width / input_width));
  ML_CHECK(block_size * block_size == (input_depth / output_depth));
  // The truncating divisions above accept sizes the block does not fill;
  // the kernel derives the output's extents from the input's.
  ML_CHECK(block_size >= 1 && out[0] == in[0] && out[1] == input_height * block_size &&
           output_width == input_width * block_size &&
           input_depth == output_depth * block_size * block_size);
  add_ml_kernel(backend, "depth_to_space", {extent(size), 1, 1}, input->buffer(),
                output->buffer(), input_height, input_width, input_depth, block_size);
}

}  // namespace ml::gpu
