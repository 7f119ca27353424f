/*
 * Normalises float tensors whose channels are the innermost dimension, using four per-channel
 * vectors looked up in the graph by handle. Preparation checks the type and length of those
 * vectors, and execution indexes them without checking again, so it depends on preparation having
 * seen the same channel count.
 */
#include "veltrix/ml/backend/cpu/batch_normalization.h"

#include <cmath>

#include "base/logging.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// A rank-0 input reports 0 channels, which makes execution return early.
int channels_of(const Tensor* input) {
  return input->shape().empty() ? 0 : input->shape().back();
}

}  // namespace

void batch_normalization_prepare(Node* node) {
  LOG(INFO) << "batch_normalization_prepare";
  auto* bn = node_as<BatchNormalizationNode>(node);
  const int C = channels_of(bn->input(0));
  Graph* graph = bn->graph();
  for (int handle : {bn->scale_handle(), bn->offset_handle(), bn->mean_handle(),
                     bn->variance_handle()}) {
    const Tensor* vector = graph->tensor(handle);
    ML_CHECK(vector->type() == kTensorF32 && vector->elements() >= C);
  }
}

void batch_normalization_execute(Node* node) {
  auto* bn = node_as<BatchNormalizationNode>(node);
  const Tensor* input = bn->input(0);
  Tensor* output = bn->output(0);
  const int C = channels_of(input);
  // Leaving here also keeps i % C below from dividing by zero.
  if (input->elements() == 0 || C == 0) return;
  ML_CHECK(input->type() == kTensorF32 && output->type() == kTensorF32);
  ML_CHECK(output->elements() >= input->elements());
  Graph* graph = bn->graph();
  const float* gamma = graph->tensor(bn->scale_handle())->data<float>();
  const float* beta = graph->tensor(bn->offset_handle())->data<float>();
  const float* mean = graph->tensor(bn->mean_handle())->data<float>();
  const float* variance = graph->tensor(bn->variance_handle())->data<float>();
  const float epsilon = bn->epsilon();
  const float* x = input->data<float>();
  float* out = output->data<float>();
  for (int32_t i = 0; i < input->elements(); ++i) {
    // Channels are interleaved, so the remainder picks the channel: with C = 3, element 7 uses
    // entry 1 of each vector.
    const int j = i % C;
    const float difference = x[i] - mean[j];
    const float product = gamma[j] * difference;
    // Epsilon is added inside the root, so a zero variance with a positive epsilon does not divide
    // by zero.
    const float root = std::sqrt(variance[j] + epsilon);
    out[i] = beta[j] + product / root;
  }
}

}  // namespace ml::cpu
