/*
 * Both operators copy the input's 32-bit words through one shared helper and differ only in the
 * kernel they name. Neither compares shapes, only element counts.
 */
#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

namespace {

// The input's words into an output that holds at least as many.
void add_copy(GPUBackend* backend, Node* node, const char* kernel) {
  // Further inputs are accepted but not used.
  ML_CHECK(!node->inputs().empty() && node->outputs().size() == 1);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  // The input's count sets the launch size: 6 words into an output of 8 launch 6 items.
  ML_CHECK(output->elements() >= input->elements());
  ML_CHECK(node->input(0)->element_size() == 4 && node->output(0)->element_size() == 4);
  const int32_t n = input->elements();
  add_ml_kernel(backend, kernel, {extent(n), 1, 1}, input->buffer(), output->buffer(), n);
}

}  // namespace

void reshape_prepare(GPUBackend* backend, Node* node) { add_copy(backend, node, "reshape"); }

void flatten_prepare(GPUBackend* backend, Node* node) { add_copy(backend, node, "flatten"); }

}  // namespace ml::gpu
