#include <cstdint>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

namespace {

// The one int32 value of a slice-bound tensor, as it is at preparation.
int32_t bound(const Node* node, size_t input) {
  const Tensor* tensor = node->input(input);
  ML_CHECK(tensor->type() == kTensorI32 && tensor->elements() == 1);
  return tensor->data<int32_t>()[0];
}

}  // namespace

// The kernel gets no shape and no masks, only the three bound buffers: it
// computes a plain rank-1 slice. Every other form the model might ask for
// is refused here instead of answered with a different slice.
void strided_slice_prepare(GPUBackend* backend, Node* node) {
  const StridedSliceNode* slice = node_as<StridedSliceNode>(node);
  ML_CHECK(node->inputs().size() == 4 && node->outputs().size() == 1);
  ML_CHECK(slice->begin_mask() == 0 && slice->end_mask() == 0 && slice->ellipsis_mask() == 0 &&
           slice->new_axis_mask() == 0 && slice->shrink_axis_mask() == 0 && !slice->offset());
  check_word_elements(node);
  GPUTensor* input = input_tensor(backend, node, 0);
  GPUTensor* output = output_tensor(backend, node, 0);
  ML_CHECK(input->shape().size() == 1);
  const int32_t begin = bound(node, 1);
  const int32_t end = bound(node, 2);
  const int32_t stride = bound(node, 3);
  ML_CHECK(stride == 1 && begin >= 0 && begin < end && end <= input->elements());
  ML_CHECK(output->elements() == end - begin);
  add_ml_kernel(backend, "strided_slice", {extent(input->elements()), 1, 1}, input->buffer(),
                output->buffer(), input_tensor(backend, node, 1)->buffer(),
                input_tensor(backend, node, 2)->buffer(),
                input_tensor(backend, node, 3)->buffer());
}

}  // namespace ml::gpu
