/*
 * Multiplies stacks of matrices slice by slice, turning a transposed operand into a plain one
 * before the product is taken. Preparation swaps a constant operand in the graph for its
 * transposed copy and gives a computed one a scratch tensor the size of a single slice. Execution
 * repeats the constant test to tell the two cases apart, so preparation must have run first, and
 * once: a second run would transpose a constant back. The scratch tensors are refilled for each
 * slice, which ties the slices to sequential order.
 */
#include "veltrix/ml/backend/cpu/batch_mat_mul.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/cpu/matrix.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

constexpr int kTile = 8;

// dst (C × R) = transpose of src (R × C), in 8 × 8 tiles.
void transpose_slice(const uint32_t* src, uint32_t* dst, int R, int C) {
  // The std::min bounds clip the last tiles when an extent is no multiple of kTile. With R = 10
  // and C = 3, element (1, 2) moves from src[5] to dst[2 × 10 + 1] = dst[21]. The two buffers must
  // not overlap.
  for (int r0 = 0; r0 < R; r0 += kTile)
    for (int c0 = 0; c0 < C; c0 += kTile)
      for (int r = r0; r < std::min(r0 + kTile, R); ++r)
        for (int c = c0; c < std::min(c0 + kTile, C); ++c)
          dst[static_cast<size_t>(c) * R + r] = src[static_cast<size_t>(r) * C + c];
}

void prepare_operand(BatchMatMulNode* node, int index) {
  Graph* graph = node->graph();
  const int handle = node->inputs()[index];
  const Tensor* operand = graph->tensor(handle);
  // The copy takes over the same handle, so execution finds the exchanged shape there and needs no
  // scratch handle.
  if (operand->is_constant()) {
    graph->replace_tensor(handle, transposed_copy(operand));
    return;
  }
  const size_t dim = operand->shape().size();
  ML_CHECK(dim >= 2);
  // Leading dimensions are dropped because one slice is transposed at a time: an operand of shape
  // [4, 2, 3] gets a [3, 2] scratch.
  const int scratch = graph->add_tensor(
      std::vector<int>{operand->shape()[dim - 1], operand->shape()[dim - 2]}, true);
  if (index == 0)
    node->set_transposed_x_handle(scratch);
  else
    node->set_transposed_y_handle(scratch);
}

}  // namespace

std::unique_ptr<Tensor> transposed_copy(const Tensor* t) {
  const size_t dim = t->shape().size();
  ML_CHECK(dim >= 2);
  std::vector<int> shape = t->shape();
  std::swap(shape[dim - 1], shape[dim - 2]);
  auto copy = std::make_unique<Tensor>(shape, t->name(), true, t->is_constant(), t->type(),
                                       t->quantization());
  copy->allocate();
  const int R = t->shape()[dim - 2], C = t->shape()[dim - 1];
  const int64_t slice = static_cast<int64_t>(R) * C;
  // Moves 4-byte elements: the matrix operands are float.
  ML_CHECK(t->element_size() == 4);
  // An empty slice would make the division below divide by zero; the copy then stays without any
  // elements to move.
  if (slice > 0)
    for (int64_t s = 0; s < t->elements() / slice; ++s)
      transpose_slice(t->data<uint32_t>() + s * slice, copy->data<uint32_t>() + s * slice, R, C);
  return copy;
}

void batch_mat_mul_prepare(Node* node) {
  auto* bmm = node_as<BatchMatMulNode>(node);
  ML_CHECK(node->inputs().size() == 2);
  if (bmm->adj_x()) prepare_operand(bmm, 0);
  if (bmm->adj_y()) prepare_operand(bmm, 1);
}

void batch_mat_mul_execute(Node* node) {
  auto* bmm = node_as<BatchMatMulNode>(node);
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input0 = node->input(0);
  const Tensor* input1 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input0->type() == output->type());
  ML_CHECK(input1->type() == output->type());
  if (output->type() != kTensorF32) ML_CHECK(false);
  // A constant operand already has its transposed shape from preparation; transposing it here
  // again would undo that.
  const bool tx = bmm->adj_x() && !input0->is_constant();
  const bool ty = bmm->adj_y() && !input1->is_constant();
  const size_t dims0 = input0->shape().size();
  const size_t dims1 = input1->shape().size();
  ML_CHECK(dims0 >= 2);
  ML_CHECK(dims1 >= 2);
  // M, K, K1 and N describe the operands after transposition. A computed input 0 stored as 2 × 3
  // with adj_x set becomes M = 3, K = 2, and its slice size stays 6.
  int M = input0->shape()[dims0 - 2], K = input0->shape()[dims0 - 1];
  if (tx) std::swap(M, K);
  int K1 = input1->shape()[dims1 - 2], N = input1->shape()[dims1 - 1];
  if (ty) std::swap(K1, N);
  const int64_t mat0_size = static_cast<int64_t>(M) * K;
  const int64_t mat1_size = static_cast<int64_t>(K1) * N;
  // Empty matrices would divide by zero below.
  ML_CHECK(static_cast<int64_t>(M) * N > 0 && mat0_size > 0 && mat1_size > 0);
  const int64_t num_slices = output->elements() / (static_cast<int64_t>(M) * N);
  ML_CHECK(input0->elements() / mat0_size == num_slices);
  ML_CHECK(input1->elements() / mat1_size == num_slices);
  Tensor* scratch0 = tx ? node->graph()->tensor(bmm->transposed_x_handle()) : nullptr;
  Tensor* scratch1 = ty ? node->graph()->tensor(bmm->transposed_y_handle()) : nullptr;
  if (scratch0) ML_CHECK(scratch0->elements() == mat0_size);
  if (scratch1) ML_CHECK(scratch1->elements() == mat1_size);

  for (int64_t s = 0; s < num_slices; ++s) {
    Matrix<float> left{M, K, input0->data<float>() + s * mat0_size};
    if (tx) {
      // The stored slice is K × M, hence the exchanged extents; left is then pointed at the
      // scratch, which holds this slice until the next pass overwrites it.
      transpose_slice(input0->data<uint32_t>() + s * mat0_size, scratch0->data<uint32_t>(), K, M);
      left.data = scratch0->data<float>();
    }
    Matrix<float> right{K1, N, input1->data<float>() + s * mat1_size};
    if (ty) {
      transpose_slice(input1->data<uint32_t>() + s * mat1_size, scratch1->data<uint32_t>(), N, K1);
      right.data = scratch1->data<float>();
    }
    Matrix<float>& mat0 = left;
    Matrix<float>& mat1 = right;
    ML_CHECK(mat0.columns == mat1.rows);
    Matrix<float> out{M, N, output->data<float>() + s * M * N};
    sgemm(left, right, Matrix<float>{}, out, kBiasNone);
  }
}

}  // namespace ml::cpu
