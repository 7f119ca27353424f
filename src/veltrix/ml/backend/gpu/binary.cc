#include <cstdint>
#include <string>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {
namespace {

// Element i of input 0 with element i of input 1, or with its one element
// (a scalar operand, as a constant factor is): other broadcasts are refused
// rather than computed wrongly. The element sizes are checked first, since
// that check reads only the operands the node has; the kernels compute in
// float, so any other element type would give other numbers than the CPU
// operator.
void binary_prepare(GPUBackend* backend, Node* node, const std::string& kernel) {
  check_word_elements(node);
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  ML_CHECK(node->input(0)->type() == kTensorF32 && node->input(1)->type() == kTensorF32 &&
           node->output(0)->type() == kTensorF32);
  GPUTensor* input0 = input_tensor(backend, node, 0);
  GPUTensor* input1 = input_tensor(backend, node, 1);
  GPUTensor* output = output_tensor(backend, node, 0);
  ML_CHECK(input0->elements() == output->elements());
  ML_CHECK(input1->elements() == output->elements() || input1->elements() == 1);
  const int32_t n = input0->elements();
  const int32_t step = input1->elements() == output->elements() ? 1 : 0;
  add_ml_kernel(backend, kernel, {extent(n), 1, 1}, input0->buffer(), input1->buffer(),
                output->buffer(), n, step);
}

}  // namespace

void add_prepare(GPUBackend* backend, Node* node) { binary_prepare(backend, node, "add"); }

void sub_prepare(GPUBackend* backend, Node* node) { binary_prepare(backend, node, "sub"); }

void mul_prepare(GPUBackend* backend, Node* node) { binary_prepare(backend, node, "mul"); }

}  // namespace ml::gpu
