/*
 * Prepares a nearest-neighbour resize of one rank-4 image as a single kernel over output rows by
 * output columns times channels. The host works out the size ratios and binds them as floats.
 */
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void nearest_neighbor_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(!node->inputs().empty() && !node->outputs().empty());
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  // The kernel moves 32-bit words of one image with the input's depth.
  check_word_elements(node);
  const std::vector<int32_t>& in = input->shape();
  const std::vector<int32_t>& out = output->shape();
  ML_CHECK(in.size() == 4 && out.size() == 4);
  ML_CHECK(in[0] == 1 && out[0] == 1 && in[3] == out[3]);
  const int32_t in_h = in[1], in_w = in[2], channels = in[3];
  const int32_t out_h = out[1], out_w = out[2];
  // Leaves before the divisions below: past this line out_h and out_w are not 0, and only now must
  // the input have a pixel to copy.
  if (output->elements() == 0) return;
  ML_CHECK(in_h > 0 && in_w > 0);
  // Input rows per output row: in_h 4 and out_h 8 give 0.5.
  const float scale_y = static_cast<float>(static_cast<double>(in_h) / out_h);
  const float scale_x = static_cast<float>(static_cast<double>(in_w) / out_w);
  add_ml_kernel(backend, "nearest_neighbor", {extent(int64_t{channels} * out_w), extent(out_h), 1},
                input->buffer(), output->buffer(), scale_x, scale_y, in_w, in_h, out_w, out_h,
                channels);
}

}  // namespace ml::gpu
