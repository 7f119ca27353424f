/*
 * Picks slices of the params tensor by index and packs them one after another into the output. The
 * shape checks also work out the three sizes that drive the copy: the number of batches, the
 * indices per batch and the elements per slice. Index values are checked in full before the first
 * copy, so the copy loop needs no bounds tests.
 */
#include "veltrix/ml/backend/cpu/gather.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void execute_gather(Node* base) {
  const GatherNode* node = node_as<GatherNode>(base);
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* params = node->input(0);
  const Tensor* indices = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(indices->type() == kTensorI32);
  ML_CHECK(params->type() == output->type());
  const std::vector<int>& params_shape = params->shape();
  const std::vector<int>& indices_shape = indices->shape();
  const std::vector<int>& output_shape = output->shape();
  const int batch_dims = node->batch_dims();
  const int axis = node->axis();
  const int indices_rank = static_cast<int>(indices_shape.size());
  const int params_rank = static_cast<int>(params_shape.size());
  ML_CHECK(batch_dims >= 0);
  ML_CHECK(batch_dims < indices_rank);
  // With the axis right after the batch dimensions, params is simply batches × extent × slice,
  // which the block arithmetic below depends on.
  ML_CHECK(axis == batch_dims);
  ML_CHECK(axis < params_rank);
  const size_t output_rank = output_shape.size();
  // A cursor shared by the three loops below, which match the output's dimensions in order. The
  // rank test comes first in each condition, so the shape is not read past its end.
  size_t output_dim = 0;
  int64_t batches = 1;
  for (int i = 0; i < batch_dims; ++i) {
    ML_CHECK(params_shape[i] == indices_shape[i]);
    ML_CHECK(output_dim < output_rank && params_shape[i] == output_shape[output_dim++]);
    batches *= params_shape[i];
  }
  int64_t per_batch = 1;
  for (int i = batch_dims; i < indices_rank; ++i) {
    ML_CHECK(output_dim < output_rank && indices_shape[i] == output_shape[output_dim++]);
    per_batch *= indices_shape[i];
  }
  // Stays 1 when the axis is the last dimension, so single elements are gathered.
  int64_t slice = 1;
  for (int i = axis + 1; i < params_rank; ++i) {
    ML_CHECK(output_dim < output_rank && params_shape[i] == output_shape[output_dim++]);
    slice *= params_shape[i];
  }
  // Rejects an output with dimensions left over, even ones of extent 1.
  ML_CHECK(output_dim == output_shape.size());
  if (params->type() != kTensorF32 && params->type() != kTensorI8) ML_CHECK(false);
  // Index values are model data: one outside the axis would read past params.
  const int64_t extent = params_shape[axis];
  const int32_t* index = indices->data<int32_t>();
  for (int32_t i = 0; i < indices->elements(); ++i) ML_CHECK(index[i] >= 0 && index[i] < extent);

  const int64_t bytes = slice * params->element_size();
  const uint8_t* src = params->data<uint8_t>();
  uint8_t* dst = output->data<uint8_t>();
  if (bytes == 0) return;
  for (int64_t b = 0; b < batches; ++b) {
    // For float params {2, 5, 3} and indices {2, 4} with one batch dimension, a slice is 12 bytes
    // and batch 1 starts at byte 60. Index 2 there reads from byte 84.
    const uint8_t* block = src + b * extent * bytes;
    for (int64_t k = 0; k < per_batch; ++k) {
      std::memcpy(dst, block + index[b * per_batch + k] * bytes, static_cast<size_t>(bytes));
      dst += bytes;
    }
  }
}

}  // namespace ml::cpu
