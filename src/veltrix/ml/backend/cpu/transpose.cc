/*
 * Validates the permutation against both shapes, then writes the output front to back while an
 * odometer over the output index keeps the matching source position up to date. Elements are
 * copied as raw bytes of the tensor's element size, so one loop serves both accepted types.
 */
#include "veltrix/ml/backend/cpu/transpose.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

void execute_transpose(Node* node) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* perm = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  ML_CHECK(perm->type() == kTensorI32);
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  const int32_t elements = output->elements();
  ML_CHECK(input->elements() == elements);
  const size_t dims = static_cast<size_t>(perm->elements());
  const std::vector<int>& input_shape = input->shape();
  const std::vector<int>& output_shape = output->shape();
  ML_CHECK(input_shape.size() == dims);
  ML_CHECK(output_shape.size() == dims);
  // Every permutation entry indexes the input's shape and strides.
  const int32_t* order = perm->data<int32_t>();
  std::vector<bool> seen(dims, false);
  for (size_t k = 0; k < dims; ++k) {
    // The range tests must come before the lookup in seen, which they keep in bounds. Distinct
    // entries in range, one per dimension, make a full permutation.
    ML_CHECK(order[k] >= 0 && static_cast<size_t>(order[k]) < dims && !seen[order[k]]);
    seen[order[k]] = true;
    ML_CHECK(output_shape[k] == input_shape[order[k]]);
  }
  if (elements == 0) return;

  // The source stride of each output dimension, walked with an odometer.
  const std::vector<int> in_strides = compute_strides(input_shape);
  // Shape {2, 3} with order {1, 0} has input strides {3, 1}, so the output {3, 2} walks with {1,
  // 3} and reads source elements 0, 3, 1, 4, 2, 5.
  std::vector<int64_t> strides(dims);
  for (size_t k = 0; k < dims; ++k) strides[k] = in_strides[order[k]];
  const int64_t size = input->element_size();
  const uint8_t* in = input->data<uint8_t>();
  uint8_t* out = output->data<uint8_t>();
  std::vector<int> index(dims, 0);
  int64_t source = 0;
  for (int32_t i = 0; i < elements; ++i) {
    std::memcpy(out + i * size, in + source * size, static_cast<size_t>(size));
    // The last dimension moves fastest, and a carry goes on to the one before it. The test
    // precedes the decrement, so the unsigned k stops after 0 without wrapping.
    for (size_t k = dims; k-- > 0;) {
      ++index[k];
      source += strides[k];
      if (index[k] < output_shape[k]) break;
      // index[k] equals the extent here, so this takes back the whole run along k: in the 2 × 3
      // example source goes 3, 6, back to 0, then the carry makes it 1.
      source -= strides[k] * index[k];
      index[k] = 0;
    }
  }
}

}  // namespace ml::cpu
