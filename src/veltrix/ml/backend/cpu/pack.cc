/*
 * Joins the inputs' raw bytes into the one output in two passes: the first checks types and adds
 * up sizes, the second copies.
 */
#include "veltrix/ml/backend/cpu/pack.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void execute_pack(Node* node) {
  ML_CHECK(node->outputs().size() == 1);
  Tensor* output = node->output(0);
  int64_t total = 0;
  for (size_t i = 0; i < node->inputs().size(); ++i) {
    const Tensor* input = node->input(i);
    ML_CHECK(input->type() == output->type());
    total += input->bytes();
  }
  // Returning here leaves the output's size unchecked when there are no inputs.
  if (node->inputs().empty()) return;
  ML_CHECK(total == output->bytes());
  uint8_t* out = output->data<uint8_t>();
  for (size_t i = 0; i < node->inputs().size(); ++i) {
    const Tensor* input = node->input(i);
    // memcpy needs valid pointers even for a length of zero, so an empty input is skipped.
    if (input->bytes() == 0) continue;
    std::memcpy(out, input->data(), static_cast<size_t>(input->bytes()));
    out += input->bytes();
  }
}

}  // namespace ml::cpu
