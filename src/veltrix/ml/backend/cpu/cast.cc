/*
 * Converts a tensor element by element for two supported type pairs, chosen at run time from the
 * tensors' types and handed to one shared template loop.
 */
#include "veltrix/ml/backend/cpu/cast.h"

#include <cstdint>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

template <typename In, typename Out>
void convert(const Tensor* input, Tensor* output) {
  // Equal counts keep the loop inside both buffers; shapes are not compared, so [2, 3] may be cast
  // into [6].
  const int32_t elements = input->elements();
  ML_CHECK(elements == output->elements());
  const In* in = input->data<In>();
  Out* out = output->data<Out>();
  for (int32_t i = 0; i < elements; ++i) out[i] = static_cast<Out>(in[i]);
}

}  // namespace

void cast_prepare(Node*) {}

void cast_execute(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  if (input->type() == kTensorI32 && output->type() == kTensorF32) {
    convert<int32_t, float>(input, output);
    return;
  }
  if (input->type() == kTensorB && output->type() == kTensorI32) {
    convert<uint8_t, int32_t>(input, output);
    return;
  }
  ML_CHECK(false);
}

}  // namespace ml::cpu
