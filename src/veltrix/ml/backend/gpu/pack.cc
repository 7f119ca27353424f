/*
 * Joins the inputs end to end in the output buffer, with one "pack" kernel per non-empty input.
 * The total is compared first, so a mismatch adds no kernel.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"

namespace ml::gpu {

void pack_prepare(GPUBackend* backend, Node* node) {
  ML_CHECK(node->outputs().size() == 1);
  check_word_elements(node);
  GPUTensor* output = output_tensor(backend, node, 0);
  int64_t total = 0;
  for (size_t i = 0; i < node->inputs().size(); ++i)
    total += input_tensor(backend, node, i)->elements();
  // The inputs are laid end to end: they must fill the output exactly.
  ML_CHECK(total == output->elements());
  int32_t offset = 0;
  for (size_t i = 0; i < node->inputs().size(); ++i) {
    GPUTensor* input = input_tensor(backend, node, i);
    const int32_t n = input->elements();
    // An empty input gets no kernel and leaves the offset alone: counts 3, 0 and 5 make two
    // kernels, at offsets 0 and 3.
    if (n <= 0) continue;
    add_ml_kernel(backend, "pack", {extent(n), 1, 1}, input->buffer(), output->buffer(), offset,
                  n);
    offset += n;
  }
}

}  // namespace ml::gpu
