#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"

namespace ml::gpu {

void zero_padding_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  check_word_elements(node);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  const std::vector<int32_t>& in = input->shape();
  const std::vector<int32_t>& out = output->shape();
  const size_t rank = in.size();
  ML_CHECK((rank == 3 || rank == 4) && out.size() == rank);
  // The kernel covers one image of the input's depth, the input in its
  // corner: a batch, another depth or a smaller output would be missed or
  // written past.
  if (rank == 4) ML_CHECK(in[0] == 1 && out[0] == 1);
  const int32_t channels = in[rank - 1];
  const int32_t width = in[rank - 2];
  const int32_t height = in[rank - 3];
  const int32_t out_width = out[rank - 2];
  const int32_t out_height = out[rank - 3];
  ML_CHECK(out[rank - 1] == channels && out_width >= width && out_height >= height);
  add_ml_kernel(backend, "zero_padding", {extent(int64_t{channels} * out_width),
                                          extent(out_height), 1},
                input->buffer(), output->buffer(), width, height, channels, out_width,
                out_height);
}

}  // namespace ml::gpu
