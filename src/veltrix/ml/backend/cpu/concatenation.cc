/*
 * Joins tensors by copying contiguous byte runs, so the same loop serves float and int8. All
 * inputs are validated against the output first; the copy loop then advances one output pointer
 * and relies on those checks for its bounds.
 */
#include "veltrix/ml/backend/cpu/concatenation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Every input must fit the output exactly, or the runs below would read
// past an input or write past the output.
void check_inputs(const std::vector<const Tensor*>& inputs, const Tensor* output, int axis) {
  const std::vector<int>& out_shape = output->shape();
  // Summed in 64 bits, so many large extents cannot wrap around to match the output's extent by
  // accident.
  int64_t along = 0;
  for (const Tensor* input : inputs) {
    ML_CHECK(input->type() == output->type());
    const std::vector<int>& shape = input->shape();
    ML_CHECK(shape.size() == out_shape.size());
    for (size_t d = 0; d < shape.size(); ++d)
      if (static_cast<int>(d) != axis) ML_CHECK(shape[d] == out_shape[d]);
    along += shape[static_cast<size_t>(axis)];
  }
  ML_CHECK(along == out_shape[static_cast<size_t>(axis)]);
}

}  // namespace

void concatenation_prepare(Node*) {}

void concatenation_execute(Node* node) {
  const ConcatenateNode* concat = node_as<ConcatenateNode>(node);
  ML_CHECK(node->outputs().size() == 1);
  ML_CHECK(!node->inputs().empty());
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (output->type() != kTensorF32 && output->type() != kTensorI8) ML_CHECK(false);
  const std::vector<int> handles = node->inputs();
  ML_CHECK(output->shape().size() == 3 || output->shape().size() == 4);
  const int rank = static_cast<int>(output->shape().size());
  int axis = concat->axis();
  // For rank 4, axis -1 becomes 3; an axis still outside the rank fails the next check.
  if (axis < 0) axis += rank;
  ML_CHECK(axis >= 0 && axis < rank);
  std::vector<const Tensor*> inputs;
  for (int handle : handles) inputs.push_back(node->graph()->tensor(handle));
  check_inputs(inputs, output, axis);

  // Each outer step takes one run from every input in turn: its extent
  // along the axis times everything inside it.
  const std::vector<int>& out_shape = output->shape();
  // Joining extents 2 and 3 into a float output of shape [2, 5, 3] along axis 1 gives outer = 2
  // and inner = 3, so each outer step copies 2 × 3 × 4 = 24 bytes, then 36.
  int64_t outer = 1;
  for (int d = 0; d < axis; ++d) outer *= out_shape[static_cast<size_t>(d)];
  int64_t inner = 1;
  for (int d = axis + 1; d < rank; ++d) inner *= out_shape[static_cast<size_t>(d)];
  const int64_t element_size = output->element_size();
  uint8_t* out = output->data<uint8_t>();
  for (int64_t i = 0; i < outer; ++i) {
    for (const Tensor* part : inputs) {
      const int64_t run = part->shape()[static_cast<size_t>(axis)] * inner * element_size;
      // An input with extent 0 along the axis adds nothing, and skipping it avoids handing memcpy
      // a pointer that may be null.
      if (run == 0) continue;
      std::memcpy(out, part->data<uint8_t>() + i * run, static_cast<size_t>(run));
      out += run;
    }
  }
}

}  // namespace ml::cpu
