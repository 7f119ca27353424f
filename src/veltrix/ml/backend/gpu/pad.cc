#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

void pad_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->inputs().size() == 2 && node->outputs().size() == 1);
  check_word_elements(node);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* paddings_tensor = input_tensor(backend, node, 1);
  GPUTensor* output = output_tensor(backend, node, 0);
  // The kernel reads (before, after) pairs of four dimensions from the
  // paddings buffer; other ranks would be read with the wrong layout.
  ML_CHECK(input->shape().size() == 4 && output->shape().size() == 4);
  const Tensor* paddings_host = node->input(1);
  ML_CHECK(paddings_host->type() == kTensorI32 && paddings_host->elements() == 8);
  const int32_t* p = paddings_host->data<int32_t>();
  for (int i = 0; i < 8; ++i) ML_CHECK(p[i] >= 0);
  const std::vector<int32_t>& in = input->shape();
  const int32_t n = in[0], h = in[1], w = in[2], c = in[3];
  const int32_t on = n + p[0] + p[1], oh = h + p[2] + p[3], ow = w + p[4] + p[5],
                oc = c + p[6] + p[7];
  // Every padded position is written, so the output must hold exactly them.
  ML_CHECK(output->shape() == (std::vector<int32_t>{on, oh, ow, oc}));
  add_ml_kernel(backend, "pad", {extent(int64_t{oc} * ow), extent(int64_t{on} * oh), 1},
                input->buffer(), output->buffer(), paddings_tensor->buffer(), n, h, w, c, on, oh,
                ow, oc);
}

}  // namespace ml::gpu
