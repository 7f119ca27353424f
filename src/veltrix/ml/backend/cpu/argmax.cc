#include "veltrix/ml/backend/cpu/argmax.h"

#include <cstdint>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

template <typename T>
void argmax_rows(const Tensor* input, Tensor* output, int32_t columns, int32_t rows) {
  const T* in = input->data<T>();
  int32_t* out = output->data<int32_t>();
  for (int32_t r = 0; r < rows; ++r) {
    const T* row = in + static_cast<int64_t>(r) * columns;
    T best = row[0];
    int32_t index = 0;
    for (int32_t j = 1; j < columns; ++j) {
      if (row[j] > best) {
        best = row[j];
        index = j;
      }
    }
    out[r] = index;
  }
}

}  // namespace

void argmax_prepare(Node*) {}

void argmax_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* dim = node->input(1);
  Tensor* output = node->output(0);
  // The axis is read from the tensor's first element, which must exist.
  ML_CHECK(dim->type() == ml::kTensorI32 && dim->elements() > 0);
  ML_CHECK(dim->data<int>()[0] == -1);
  ML_CHECK(output->type() == ml::kTensorI32);
  if (input->type() == kTensorI8) {
    const std::vector<float>& scale = input->quantization().scale;
    // An empty list fails the same check without reading past it.
    if (scale.empty()) throw CheckException("scale[scale.size() - 1] > 0", __FILE__, __LINE__);
    ML_CHECK(scale[scale.size() - 1] > 0);
  } else if (input->type() != kTensorF32) {
    ML_CHECK(false);
  }
  const int32_t columns = input->shape().empty() ? 0 : input->shape().back();
  // Rows of no elements have no maximum, and would divide by zero.
  ML_CHECK(columns > 0);
  const int32_t num_outputs = input->elements() / columns;
  ML_CHECK(num_outputs == output->elements());
  if (input->type() == kTensorI8)
    argmax_rows<int8_t>(input, output, columns, num_outputs);
  else
    argmax_rows<float>(input, output, columns, num_outputs);
}

}  // namespace ml::cpu
