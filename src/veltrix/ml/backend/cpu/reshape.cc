/*
 * Two of these operators copy the input's bytes as one block, and the third writes the input's
 * dimensions out as numbers. Each checks its operands before it writes, and none of them sets the
 * output's shape.
 */
#include "veltrix/ml/backend/cpu/reshape.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void execute_reshape(Node* node) {
  ML_CHECK(!node->inputs().empty() && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  // Equal sizes in bytes let the copy below use the input's length for both buffers.
  ML_CHECK(input->bytes() == output->bytes());
  switch (input->type()) {
    case kTensorF32:
    case kTensorI32:
    case kTensorI8:
    case kTensorB:
      // memcpy needs valid pointers even for a length of zero, so an empty tensor skips the call.
      if (input->bytes() > 0)
        std::memcpy(output->data(), input->data(), static_cast<size_t>(input->bytes()));
      return;
    default:
      ML_CHECK(false);
  }
}

void execute_flatten(Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  // Words are copied, so narrower elements would be read past the input.
  ML_CHECK(input->element_size() == 4 && output->element_size() == 4);
  // A larger output is accepted: 6 elements copied into room for 8 write 24 bytes and leave the
  // last two as they were.
  ML_CHECK(output->elements() >= input->elements());
  if (input->bytes() > 0)
    std::memcpy(output->data(), input->data(), static_cast<size_t>(input->bytes()));
}

void execute_shape(Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  const std::vector<int>& shape = node->input(0)->shape();
  Tensor* output = node->output(0);
  ML_CHECK(output->type() == kTensorI32);
  ML_CHECK(output->elements() == static_cast<int32_t>(shape.size()));
  int32_t* out = output->data<int32_t>();
  for (size_t d = 0; d < shape.size(); ++d) out[d] = shape[d];
}

}  // namespace ml::cpu
