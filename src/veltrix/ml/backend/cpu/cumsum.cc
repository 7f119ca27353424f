/*
 * Computes running sums along the last dimension of an int32 tensor, one row at a time and
 * independently of the others. A run of checks first narrows the node to the supported form, so
 * the loops below can index both buffers with the same offsets.
 */
#include "veltrix/ml/backend/cpu/cumsum.h"

#include <cstdint>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void execute_cumsum(Node* base) {
  const CumsumNode* node = node_as<CumsumNode>(base);
  ML_CHECK(node->reversible() == false);
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* dim = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  ML_CHECK(dim->type() == kTensorI32);
  ML_CHECK(dim->elements() == 1);
  // Only the literal −1 is accepted: for a rank-2 input, axis 1 means the same dimension but fails
  // here.
  ML_CHECK(dim->data<int>()[0] == -1);
  ML_CHECK(input->elements() == output->elements());
  const std::vector<int>& input_shape = input->shape();
  const std::vector<int>& output_shape = output->shape();
  const size_t rank = input_shape.size();
  ML_CHECK(rank == output_shape.size());
  for (size_t i = 0; i < rank; ++i) ML_CHECK(input_shape[i] == output_shape[i]);
  if (input->type() != kTensorI32) ML_CHECK(false);
  // A scalar counts as one row of one element; shape {2, 3} gives n = 3 and 2 rows. The early
  // return for an empty last dimension also keeps the division below from dividing by zero.
  const int64_t n = rank == 0 ? 1 : input_shape.back();
  if (n <= 0) return;
  const int64_t rows = input->elements() / n;
  const int32_t* in = input->data<int32_t>();
  int32_t* out = output->data<int32_t>();
  const bool exclusive = node->exclusive();
  for (int64_t r = 0; r < rows; ++r) {
    const int32_t* row = in + r * n;
    int32_t* sums = out + r * n;
    // Unsigned arithmetic wraps without undefined behaviour.
    uint32_t running = 0;
    for (int64_t k = 0; k < n; ++k) {
      // For the row 1, 2, 3 the exclusive form writes 0, 1, 3 and the inclusive form 1, 3, 6; they
      // differ only in whether the sum is stored before or after the addition.
      if (exclusive) {
        sums[k] = static_cast<int32_t>(running);
        running += static_cast<uint32_t>(row[k]);
      } else {
        running += static_cast<uint32_t>(row[k]);
        sums[k] = static_cast<int32_t>(running);
      }
    }
  }
}

}  // namespace ml::cpu
