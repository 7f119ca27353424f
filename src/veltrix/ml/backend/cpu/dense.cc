/*
 * Runs a fully connected layer as a matrix product of input and weights, plus bias, followed by
 * the node's activation. Preparation matters for int8 only: it builds a weights handler and stores
 * it on the node, and execution multiplies through that handler if it finds one, else through the
 * general low-precision product. Float goes straight to sgemm. Shape and type checks come before
 * the products, because the kernels take their sizes from the matrices.
 */
#include "veltrix/ml/backend/cpu/dense.h"

#include <memory>
#include <vector>

#include "veltrix/ml/backend/cpu/activation.h"
#include "veltrix/ml/backend/cpu/gemm_lowp.h"
#include "veltrix/ml/backend/cpu/matrix.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

namespace {

// Row-major strides where an index before the first dimension reads 0, so
// a rank-1 output fails the stride check instead of reading out of range.
struct Strides {
  std::vector<int> values;
  // For a rank-1 output the caller asks for index −2 and gets 0, which cannot equal the element
  // count of a non-empty tensor.
  int operator[](int i) const {
    return i >= 0 && i < static_cast<int>(values.size()) ? values[i] : 0;
  }
};

// Multiplies input {R, K} by weights {K, N} into output {R, N}; the three checks tie these sizes
// together. Unlike the int8 path, it accepts several rows and a missing bias.
void execute_float(DenseNode* node) {
  const Matrix<float> input_matrix = make_matrix<float>(node->input(0), kFlattenLastTwo);
  Matrix<float> output_matrix = make_matrix<float>(node->output(0), kFlattenLastTwo);
  const Matrix<float> weight_matrix = make_matrix<float>(node->weight(), kFlattenMatrix);
  ML_CHECK(input_matrix.columns == weight_matrix.rows);
  ML_CHECK(output_matrix.rows == input_matrix.rows);
  ML_CHECK(output_matrix.columns == weight_matrix.columns);
  // A negative handle means that the layer has no bias, so it must be tested before node->bias()
  // is used.
  if (node->bias_handle() < 0) {
    sgemm(input_matrix, weight_matrix, Matrix<float>{}, output_matrix, kBiasNone);
    return;
  }
  const Tensor* bias = node->bias();
  ML_CHECK(bias->type() == kTensorF32 && bias->data<float>() != nullptr);
  const Matrix<float> bias_matrix = make_matrix<float>(bias, kFlattenRowOf1);
  ML_CHECK(bias_matrix.rows == 1);
  ML_CHECK(bias_matrix.columns == output_matrix.columns);
  sgemm(input_matrix, weight_matrix, bias_matrix, output_matrix, kBiasPerColumn);
}

// Requires an int32 bias and a single output row, then turns the tensors' scales and zero points
// into the integer arguments of the product.
void execute_int8(DenseNode* node) {
  ML_CHECK(node->bias_handle() >= 0);
  const Tensor* bias = node->bias();
  ML_CHECK(bias->type() == kTensorI32 && bias->data<int32_t>() != nullptr);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  const Tensor* weight = node->weight();
  const Matrix<int8_t> input_matrix = make_matrix<int8_t>(input, kFlattenLastTwo);
  Matrix<int8_t> output_matrix = make_matrix<int8_t>(output, kFlattenLastTwo);
  const Matrix<int32_t> bias_matrix = make_matrix<int32_t>(bias, kFlattenRowOf1);
  ML_CHECK(output_matrix.rows == 1);
  const Matrix<int8_t> weight_matrix = make_matrix<int8_t>(weight, kFlattenMatrix);
  // The products read K bytes of the input row and write N outputs.
  ML_CHECK(input_matrix.columns == weight_matrix.rows);
  ML_CHECK(output_matrix.columns == weight_matrix.columns);

  const QuantizationParameters& qi = input->quantization();
  const QuantizationParameters& qw = weight->quantization();
  const QuantizationParameters& qb = bias->quantization();
  const QuantizationParameters& qo = output->quantization();
  const int32_t z_in = static_cast<int8_t>(qi.zero_point.at(0));
  const int32_t z_out = static_cast<int8_t>(qo.zero_point.at(0));
  std::vector<int8_t> z_w;
  for (int64_t z : qw.zero_point) z_w.push_back(static_cast<int8_t>(z));
  std::vector<int32_t> bias_offset;
  for (int64_t z : qb.zero_point) bias_offset.push_back(static_cast<int32_t>(z));

  // Weights quantised per output channel carry N scales: each column gets
  // its own multiplier rather than all of them the first one's.
  const size_t N = static_cast<size_t>(weight_matrix.columns);
  // The scale list must hold exactly 1 or N entries, so an empty one fails here, whereas the zero
  // point lists may be empty.
  ML_CHECK(qw.scale.size() == 1 || qw.scale.size() == N);
  // The kernels read one bias, and a per-column zero point or bias offset
  // when the lists are longer than one, for each of the N columns.
  ML_CHECK(bias->elements() == weight_matrix.columns);
  ML_CHECK(qw.zero_point.size() <= 1 || qw.zero_point.size() == N);
  ML_CHECK(qb.zero_point.size() <= 1 || qb.zero_point.size() == N);
  std::vector<int32_t> multipliers(qw.scale.size());
  std::vector<int32_t> shifts(qw.scale.size());
  for (size_t c = 0; c < qw.scale.size(); ++c) {
    // This factor converts a product from input times weight units to output units: scales 0.5 and
    // 0.25 with output scale 1.0 give 0.125. quantize_multiplier then splits it into an integer
    // multiplier and a shift.
    const float real_multiplier = (qi.scale.at(0) * qw.scale[c]) / qo.scale.at(0);
    quantize_multiplier(real_multiplier, &multipliers[c], &shifts[c]);
  }

  // The cast yields null when no handler is stored, and the general product then reads the weight
  // matrix itself. The handler takes no weight argument because dense_prepare built it from the
  // weights. Both calls get the same quantisation values, so a change to one must be made to the
  // other.
  if (auto* handler = dynamic_cast<WeightsHandler*>(node->extra_info().get())) {
    handler->multiply(input_matrix, bias_matrix, output_matrix, kBiasPerColumn, multipliers,
                      shifts, z_in, z_w, bias_offset, z_out, nullptr);
  } else {
    gemm_lowp(input_matrix, weight_matrix, bias_matrix, output_matrix, kBiasPerColumn,
              multipliers, shifts, z_in, z_w, bias_offset, z_out, nullptr, nullptr);
  }
}

}  // namespace

// Fails for input types other than float and int8. Taking the features as a parameter lets a
// caller choose the handler independently of the processor in use.
void dense_prepare(Node* node, const HandlerFeatures& features) {
  DenseNode* dense = node_as<DenseNode>(node);
  const TensorType type = dense->input(0)->type();
  if (type == kTensorF32) return;
  if (type != kTensorI8) ML_CHECK(false);
  const Matrix<int8_t> weights = make_matrix<int8_t>(dense->weight(), kFlattenMatrix);
  dense->set_extra_info(make_weights_handler(weights, features));
}

void dense_prepare(Node* node) { dense_prepare(node, processor_handler_features()); }

void dense_execute(Node* node) {
  DenseNode* dense = node_as<DenseNode>(node);
  const Tensor* output = dense->output(0);
  const int output_rank = static_cast<int>(output->shape().size());
  const Strides output_stride{compute_strides(output->shape())};
  // Above rank 2, the dimensions before the last two must multiply to 1. Shape {1, 4, 8} has
  // strides {32, 8, 1} and 32 elements, so it passes; {2, 4, 8} has the same strides but 64
  // elements and fails.
  ML_CHECK(output_rank == 2 || (output_stride[output_rank - 3] == output->elements()));
  // With input, output and weight of one type, switching on the input type alone is enough to pick
  // the path.
  ML_CHECK(node->input(0)->type() == node->output(0)->type());
  ML_CHECK(node->input(0)->type() == dense->weight()->type());
  switch (node->input(0)->type()) {
    case kTensorI8:
      execute_int8(dense);
      break;
    case kTensorF32:
      execute_float(dense);
      break;
    default:
      ML_CHECK(false);
  }
  // Runs after either path, on the finished output and in its own buffer, so it must stay behind
  // the switch.
  apply_activation_in_place(dense->output(0), dense->activation(), nullptr);
}

}  // namespace ml::cpu
