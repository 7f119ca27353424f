/*
 * Turns the bytes of a TensorFlow Lite model into a network of graphs, tensors and nodes. Once the
 * FlatBuffers verifier accepts the bytes, the subgraphs are taken in order, and the tensors of one
 * are added before its operators, because operators name tensors by handle and some replace them.
 * The convolution and dense builders rearrange their weights from the model's own bytes, store the
 * result under the old handle and then add the node. Input that is refused ends in an exception or
 * a failed check. Calls between graphs are searched for cycles after the last graph has been
 * filled.
 */
#include "veltrix/ml/parser/tflite_parser.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/if_node.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/node/while_node.h"
#include "veltrix/ml/parser/tflite_schema_generated.h"
#include "veltrix/ml/quantize.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml {

namespace {

// For input that contradicts the format or itself; a well-formed option that the engine would not
// honour goes to unsupported_option instead. The exception leaves parse_tflite by unwinding, which
// also drops its hold on the half-filled network.
[[noreturn]] void malformed(const std::string& what) {
  throw std::runtime_error("malformed model: " + what);
}

[[noreturn]] void unsupported_option(const std::string& option, const std::string& op) {
  throw std::runtime_error("unsupported option " + option + " of " + op);
}

// Builtin operator code -> node kind, fixed before main runs.
const std::unordered_map<int, NodeKind> kOperatorKinds = {
    {0, kNodeAdd},
    {1, kNodeGlobalAveragePooling2D},
    {2, kNodeConcatenate},
    {3, kNodeConvolution2D},
    {4, kNodeDepthwiseConvolution2D},
    {5, kNodeDepthToSpace},
    {6, kNodeDequantize},
    {9, kNodeDense},
    {14, kNodeLogistic},
    {17, kNodeMaximumPooling2D},
    {18, kNodeMul},
    {19, kNodeActivation},
    {22, kNodeReshape},
    {23, kNodeResizeBilinear},
    {25, kNodeActivation},
    {34, kNodePad},
    {36, kNodeGather},
    {39, kNodeTranspose},
    {40, kNodeMean},
    {41, kNodeSub},
    {45, kNodeStridedSlice},
    {53, kNodeCast},
    {56, kNodeArgMax},
    {58, kNodeLess},
    {62, kNodeGreaterEqual},
    {67, kNodeTransposeConvolution2D},
    {71, kNodeEqual},
    {76, kNodeRsqrt},
    {77, kNodeShape},
    {83, kNodePack},
    {84, kNodeLogical},
    {86, kNodeLogical},
    {87, kNodeLogical},
    {91, kNodeReduce},
    {97, kNodeResizeNearestNeighbor},
    {99, kNodeSquaredDifference},
    {114, kNodeQuantize},
    {118, kNodeIf},
    {119, kNodeWhile},
    {122, kNodeScatterND},
    {126, kNodeBatchMatMul},
    {128, kNodeCumsum},
    {140, kNodeReduce},
    {150, kNodeGELU},
    {151, kNodeDynamicUpdateSlice},
};

// Operator codes the options below single out.
enum : int {
  // These codes are needed because several operators share one node kind, so the kind alone cannot
  // tell them apart: 19 and 25 both map to kNodeActivation, 84, 86 and 87 to kNodeLogical, 91 and
  // 140 to kNodeReduce.
  kOpRelu = 19,
  kOpSoftmax = 25,
  kOpLogicalOr = 84,
  kOpLogicalAnd = 86,
  kOpLogicalNot = 87,
  kOpReduceAny = 91,
  kOpReduceAll = 140,
};

// Schema type value -> engine type; -1 marks a value the engine refuses.
constexpr int kTensorTypes[10] = {kTensorF32, -1, kTensorI32, kTensorU8, -1,
                                  -1,         kTensorB, -1, -1, kTensorI8};

// The largest tensor the engine can hold: byte counts are 32-bit.
constexpr int64_t kMaxTensorBytes = INT32_MAX;

// The largest stride, dilation and pooling window the import accepts. Real
// models stay in the single digits; a forged value near 2^31 would wrap the
// operators' index arithmetic.
constexpr int kMaxWindowExtent = 1 << 16;

// The deepest chain of If and While bodies the import accepts: the back ends
// run a body by a nested call, so a deeper chain would exhaust the stack.
constexpr int kMaxSubgraphNesting = 64;

Padding map_padding(tflite::Padding padding) {
  switch (padding) {
    case tflite::Padding_SAME:
      return kPaddingSame;
    case tflite::Padding_VALID:
      return kPaddingValid;
  }
  // Reached by a number outside the enum. A file can hold one, because the FlatBuffers verifier
  // checks structure and offsets, not enum values.
  throw std::runtime_error("Unknown padding type");
}

ActivationFunction map_activation(tflite::ActivationFunctionType activation) {
  switch (activation) {
    case tflite::ActivationFunctionType_NONE:
      return kActivationLinear;
    case tflite::ActivationFunctionType_RELU:
      return kActivationRelu;
    case tflite::ActivationFunctionType_RELU6:
      return kActivationRelu6;
    default:
      // Format values without a case above, such as TANH, are refused rather than mapped to
      // linear: a layer run without its activation would give wrong results with no sign of it.
      throw std::runtime_error("Unknown activation function type");
  }
}

// Refuses a fused activation the kind's operator would not apply.
void refuse_fused_activation(tflite::ActivationFunctionType activation, const char* op) {
  if (activation != tflite::ActivationFunctionType_NONE)
    unsupported_option("fused_activation_function", op);
}

template <typename T>
size_t vector_size(const flatbuffers::Vector<T>* vector) {
  // FlatBuffers returns a null pointer for a vector the file leaves out. Counting it as empty lets
  // callers loop over it or compare an index with its size without a null test of their own.
  return vector == nullptr ? 0 : vector->size();
}

// The tensor list of one operator, each entry a handle of the graph or −1
// (an omitted operand) where `allow_omitted` is set.
std::vector<int> operand_list(const flatbuffers::Vector<int32_t>* list, size_t tensor_count,
                              bool allow_omitted, const char* what) {
  std::vector<int> handles;
  // Handles are checked here so that the builders can index the tensor list directly. With 5
  // tensors, 0 to 4 pass and 5 is refused; −1 passes where omission is allowed. The sign is tested
  // before the cast to size_t, which would turn a negative handle into a huge one.
  for (size_t i = 0; i < vector_size(list); ++i) {
    const int32_t handle = list->Get(static_cast<flatbuffers::uoffset_t>(i));
    const bool omitted = allow_omitted && handle == -1;
    if (!omitted && (handle < 0 || static_cast<size_t>(handle) >= tensor_count))
      malformed(std::string(what) + " names no tensor of its subgraph");
    handles.push_back(handle);
  }
  return handles;
}

// The model's shape of a tensor, [1] when it has none.
std::vector<int> model_shape(const tflite::Tensor* tensor) {
  std::vector<int> shape;
  if (tensor->shape() != nullptr) shape.assign(tensor->shape()->begin(), tensor->shape()->end());
  // A missing shape and an empty one are treated alike. Both describe a scalar, and [1] keeps its
  // element count of one while giving later code a dimension to read.
  if (shape.empty()) shape = {1};
  return shape;
}

// The model's type value of a tensor as the engine's type; refused values
// throw.
TensorType map_type(const tflite::Tensor* tensor) {
  // The range is tested before the table is indexed. Value 9 gives kTensorI8, value 1 throws
  // because its entry is −1, and value 12 throws because it lies past the table.
  const int value = tensor->type();
  if (value < 0 || value >= 10 || kTensorTypes[value] < 0)
    throw std::runtime_error("Unsupported tensor type");
  return static_cast<TensorType>(kTensorTypes[value]);
}

// The constant bytes of a tensor, or null when its buffer holds none. The
// buffer index is checked, and data shorter than the tensor is refused.
const flatbuffers::Vector<uint8_t>* constant_data(const tflite::Model* model,
                                                  const tflite::Tensor* tensor, int64_t bytes) {
  const uint32_t index = tensor->buffer();
  // The index is a plain number in the file, which the verifier does not compare with the number
  // of buffers.
  if (index >= vector_size(model->buffers())) malformed("tensor names no buffer");
  const tflite::Buffer* buffer = model->buffers()->Get(index);
  const auto* data = buffer->data();
  // An empty data vector is how writers mark a buffer without content.
  if (data == nullptr || data->size() == 0) return nullptr;
  // Longer data is accepted, since the copies made from it take no more than the tensor's size.
  // The caller gets `bytes` from checked_bytes, so it is not negative here.
  if (static_cast<int64_t>(data->size()) < bytes) malformed("constant data shorter than its tensor");
  return data;
}

// Byte count of a tensor of `shape`, refusing negative dimensions and sizes the
// engine's 32-bit counts cannot hold.
int64_t checked_bytes(const std::vector<int>& shape, TensorType type) {
  // Testing the limit after each factor keeps the 64-bit product from overflowing, because neither
  // operand of a multiplication exceeds 2^31 − 1. For a float [1000, 1000, 1000] the count runs 4,
  // 4000, 4000000, 4000000000, and the last value is refused. Once a zero dimension makes the
  // count 0, it stays 0 and passes.
  int64_t bytes = Tensor::element_size(type);
  for (int dimension : shape) {
    if (dimension < 0) malformed("negative tensor dimension");
    bytes *= dimension;
    if (bytes > kMaxTensorBytes) malformed("tensor too large");
  }
  return bytes;
}

QuantizationParameters model_quantization(const tflite::Tensor* tensor) {
  QuantizationParameters quantization;
  // A tensor without a quantisation record keeps empty scale and zero point lists, and the range
  // loop at the end then has nothing to visit.
  if (const auto* q = tensor->quantization()) {
    if (q->scale() != nullptr && q->scale()->size() > 0)
      quantization.scale.assign(q->scale()->begin(), q->scale()->end());
    if (q->zero_point() != nullptr)
      quantization.zero_point.assign(q->zero_point()->begin(), q->zero_point()->end());
    quantization.quantized_dimension = q->quantized_dimension();
  }
  // A zero point is a value of the tensor's own type; the operators
  // subtract it from elements in 32 bits.
  int64_t low = INT64_MIN;
  // The 64-bit limits stay in force for types other than int8 and uint8. For int8 a zero point of
  // 127 passes and 128 is refused; for uint8 the first refused values are −1 and 256.
  int64_t high = INT64_MAX;
  if (tensor->type() == tflite::TensorType_INT8) {
    low = INT8_MIN;
    high = INT8_MAX;
  } else if (tensor->type() == tflite::TensorType_UINT8) {
    low = 0;
    high = UINT8_MAX;
  }
  for (int64_t z : quantization.zero_point)
    if (z < low || z > high) malformed("zero point outside the range of its tensor's type");
  return quantization;
}

std::string model_name(const tflite::Tensor* tensor) {
  return tensor->name() ? tensor->name()->str() : "";
}

// A constant of `shape` with the model tensor's name, type and quantisation
// and a buffer of its own, to receive a rearranged copy of the model's
// data. Built from the model rather than the graph's tensor, which an
// earlier layer sharing the weight may already have replaced.
std::unique_ptr<Tensor> rearranged_constant(const tflite::Tensor* source,
                                            const std::vector<int>& shape) {
  // The constant flag is set so that the result still passes later is_constant tests: in
  // require_weight_data when a second layer uses the same weight, and in dequantize_constant when
  // the layer turns out to be hybrid.
  auto tensor = std::make_unique<Tensor>(shape, model_name(source), false, true, map_type(source),
                                         model_quantization(source));
  tensor->allocate();
  return tensor;
}

const tflite::Tensor* model_tensor(const tflite::SubGraph* subgraph, int handle) {
  // There is no range check here: the handle must have come through operand_list or from a loop
  // over the subgraph's own tensors.
  return subgraph->tensors()->Get(static_cast<flatbuffers::uoffset_t>(handle));
}

// The operator's weight operand at position `position` (a tensor, never
// omitted) and its model tensor.
int weight_operand(const std::vector<int>& inputs, size_t position) {
  // The size is tested first, because a short list has no entry at that position. The sign test
  // then refuses an operand that is listed but marked as omitted, which operand_list lets through
  // for inputs.
  if (inputs.size() <= position || inputs[position] < 0) malformed("layer without weights");
  return inputs[position];
}

// Checks that the weight's buffer holds data covering the tensor.
void require_weight_data(const tflite::Model* model, const tflite::Tensor* weight,
                         const Graph* graph, int handle) {
  // The buffer index can be used directly, because parse_tflite ran constant_data on the
  // subgraph's tensors before reaching its operators.
  const tflite::Buffer* buffer = model->buffers()->Get(weight->buffer());
  ML_CHECK(buffer->data() != nullptr);
  // Catches a data vector that exists but is empty. It gets past the null check above, yet
  // constant_data reported no data for it, so the graph's tensor was not marked constant.
  if (!graph->tensor(handle)->is_constant()) malformed("layer weights without data");
}

void check_conv_weight_type(tflite::TensorType weight_type) {
  ML_CHECK(weight_type == tflite::TensorType_FLOAT32 || weight_type == tflite::TensorType_INT8);
}

// Marks a layer listed without a bias operand: it keeps the node's zero
// placeholder bias, which computes as no bias.
constexpr int kNoBiasOperand = -2;

// Sets the single data input and output and the weight and bias handles of
// a layer node.
void bind_layer(WeightedNode* node, int data, int output, int weight, int bias) {
  // The node's input list holds the data operand alone. Weight and bias are reached through their
  // handles, so code that walks the inputs will not meet them.
  node->inputs() = {data};
  node->outputs() = {output};
  node->set_weight_handle(weight);
  // Three cases meet here: a bias of 5 sets handle 5, an explicit −1 sets the handle to −1, and
  // kNoBiasOperand leaves the handle on the placeholder the constructor made.
  if (bias != kNoBiasOperand) node->set_bias_handle(bias);
}

int bias_operand(const std::vector<int>& inputs, size_t position) {
  // For position 2, a list of two inputs gives kNoBiasOperand, while a list of three ending in −1
  // gives −1. bind_layer treats the two differently, so they must stay distinct values.
  return inputs.size() > position ? inputs[position] : kNoBiasOperand;
}

void require_operands(const std::vector<int>& inputs, size_t in, const std::vector<int>& outputs,
                      size_t out, const char* op) {
  // Has to run before a builder reads its lists at fixed positions, since their lengths come from
  // the file.
  if (inputs.size() < in || outputs.size() < out)
    malformed(std::string(op) + " with too few operands");
}

void require_present(int handle, const char* op) {
  // operand_list accepts −1 for inputs, so an omitted data operand arrives here as a negative
  // handle. It has to be stopped before it is used to look up a tensor.
  if (handle < 0) malformed(std::string(op) + " without its data operand");
}

void check_subgraph_index(const tflite::Model* model, int index) {
  // The index is compared with the model's subgraph count, not the network's, because a body may
  // be a later subgraph that has not been added to the network yet.
  if (index < 0 || static_cast<size_t>(index) >= vector_size(model->subgraphs()))
    malformed("operator names no subgraph");
}

Node* build_conv2d(Graph* graph, const tflite::Model* model, const tflite::SubGraph* subgraph,
                   const tflite::Operator* op, const std::vector<int>& inputs,
                   const std::vector<int>& outputs) {
  require_operands(inputs, 2, outputs, 1, "CONV_2D");
  require_present(inputs[0], "CONV_2D");
  const int filter = weight_operand(inputs, 1);
  const tflite::Tensor* weight = model_tensor(subgraph, filter);
  check_conv_weight_type(weight->type());
  require_weight_data(model, weight, graph, filter);
  // From here on the graph's tensor under `filter` is the rearranged copy, and the node below
  // takes its kernel shape from it. A model filter of [32, 3, 3, 16] arrives there as [3, 3, 16,
  // 32]; building the node first would give it the model's order.
  reorder_filter_to_hwio(graph, model, subgraph, filter);

  const auto* options = op->builtin_options_as_Conv2DOptions();
  Padding padding = kPaddingSame;
  ActivationFunction activation = kActivationLinear;
  std::vector<int> stride = {0, 0};
  int dilation_w = 1;
  int dilation_h = 1;
  if (options != nullptr) {
    padding = map_padding(options->padding());
    activation = map_activation(options->fused_activation_function());
    stride = {options->stride_w(), options->stride_h()};
    dilation_w = options->dilation_w_factor();
    dilation_h = options->dilation_h_factor();
  }
  const int bias = bias_operand(inputs, 2);
  // The flag needs exactly three inputs and a real third one, so a list of three ending in −1
  // clears it as well.
  auto* node = graph->add_node<Convolution2DNode>(graph->tensor(filter)->shape(), stride, padding,
                                                  activation, inputs.size() == 3 && bias >= 0,
                                                  dilation_w, dilation_h);
  bind_layer(node, inputs[0], outputs[0], filter, bias);
  // A hybrid layer takes float data with int8 weights, and is run here as a plain float layer. The
  // test follows bind_layer because the types are read through the node's handles. The converted
  // weight goes under the same handle, so the node picks it up without a further change.
  if (node->input(0)->type() == kTensorF32 && node->weight()->type() == kTensorI8) {
    ML_CHECK(node->output(0)->type() == kTensorF32);
    dequantize_constant(graph, filter);
  }
  return node;
}

// Unlike the other weighted layers, this one keeps the model's filter order and data, so no copy
// is made and the node's shape is read straight from the model.
Node* build_depthwise(Graph* graph, const tflite::SubGraph* subgraph, const tflite::Operator* op,
                      const std::vector<int>& inputs, const std::vector<int>& outputs) {
  require_operands(inputs, 2, outputs, 1, "DEPTHWISE_CONV_2D");
  require_present(inputs[0], "DEPTHWISE_CONV_2D");
  const int filter = weight_operand(inputs, 1);
  const std::vector<int> shape = model_shape(model_tensor(subgraph, filter));
  if (shape.size() != 4) malformed("depthwise filter not 4-D");
  // The operator would give a data-less filter a zeroed buffer of the size
  // the model declares: memory for nothing, taken from a tiny file.
  if (!graph->tensor(filter)->is_constant()) malformed("depthwise filter without data");
  const auto* options = op->builtin_options_as_DepthwiseConv2DOptions();
  Padding padding = kPaddingSame;
  ActivationFunction activation = kActivationLinear;
  std::vector<int> stride = {0, 0};
  std::vector<int> dilation = {1, 1};
  // The value that missing options leave behind. It passes the range test below, which runs from 0
  // to the filter's last dimension: for a [1, 3, 3, 8] filter a multiplier of 8 is accepted and 9
  // is refused.
  int multiplier = 0;
  if (options != nullptr) {
    padding = map_padding(options->padding());
    activation = map_activation(options->fused_activation_function());
    // Height comes first, the reverse of what build_conv2d passes. A mix-up would go unnoticed
    // with equal strides and show up only with a pair such as 2 and 1.
    stride = {options->stride_h(), options->stride_w()};
    dilation = {options->dilation_h_factor(), options->dilation_w_factor()};
    multiplier = options->depth_multiplier();
  }
  // The node sizes a tensor by the multiplier; a forged one must not make
  // it larger than the filter it multiplies.
  if (multiplier < 0 || multiplier > std::max(shape[3], 1))
    malformed("depth multiplier out of range");
  const int bias = bias_operand(inputs, 2);
  auto* node = graph->add_node<DepthwiseConvolution2DNode>(
      shape, stride, padding, multiplier, dilation, activation, inputs.size() == 3 && bias >= 0);
  bind_layer(node, inputs[0], outputs[0], filter, bias);
  return node;
}

Node* build_dense(Graph* graph, const tflite::Model* model, const tflite::SubGraph* subgraph,
                  const tflite::Operator* op, const std::vector<int>& inputs,
                  const std::vector<int>& outputs) {
  require_operands(inputs, 2, outputs, 1, "FULLY_CONNECTED");
  require_present(inputs[0], "FULLY_CONNECTED");
  const int weight_handle = weight_operand(inputs, 1);
  const tflite::Tensor* weight = model_tensor(subgraph, weight_handle);
  const tflite::TensorType weight_type = weight->type();
  if (weight_type != tflite::TensorType_FLOAT32 && weight_type != tflite::TensorType_INT8)
    ML_CHECK(false);
  require_weight_data(model, weight, graph, weight_handle);
  // The shape is taken from the model, not from the graph, whose tensor may already be transposed
  // if an earlier layer uses the same weight.
  const std::vector<int> shape =
      weight->shape() ? std::vector<int>(weight->shape()->begin(), weight->shape()->end())
                      : std::vector<int>{};
  ML_CHECK(shape.size() == 2);

  const auto* options = op->builtin_options_as_FullyConnectedOptions();
  ActivationFunction activation = kActivationLinear;
  bool hybrid = false;
  if (options != nullptr) {
    activation = map_activation(options->fused_activation_function());
    if (options->weights_format() != tflite::FullyConnectedOptionsWeightsFormat_DEFAULT)
      unsupported_option("weights_format", "FULLY_CONNECTED");
    // The flag is only noted here. Acting on it needs the operand types, which are read through
    // the node once its lists and handles are set.
    hybrid = options->asymmetric_quantize_inputs();
  }

  // [outputs, inputs] -> [inputs, outputs], elements moved whole.
  const int rows = shape[0];
  const int columns = shape[1];
  const size_t element = static_cast<size_t>(Tensor::element_size(map_type(weight)));
  const auto* data = constant_data(model, weight, checked_bytes(shape, map_type(weight)));
  if (data == nullptr) malformed("layer weights without data");
  auto transposed = rearranged_constant(weight, {columns, rows});
  const uint8_t* source = data->data();
  uint8_t* target = transposed->data<uint8_t>();
  // Element (o, k) moves from o · columns + k to k · rows + o. With 2 rows and 3 columns, element
  // 1 (o 0, k 1) goes to 2 and element 3 (o 1, k 0) goes to 1. The casts to size_t come before the
  // products, so the offsets are not computed in 32-bit int.
  for (int o = 0; o < rows; ++o)
    for (int k = 0; k < columns; ++k)
      std::memcpy(target + (static_cast<size_t>(k) * rows + o) * element,
                  source + (static_cast<size_t>(o) * columns + k) * element, element);
  // The handle stays the same, so operand lists that already name this tensor need no update.
  graph->replace_tensor(weight_handle, std::move(transposed));

  auto* node = graph->add_node<DenseNode>(shape, activation);
  bind_layer(node, inputs[0], outputs[0], weight_handle, bias_operand(inputs, 2));
  if (hybrid) {
    // The three type checks have to precede the conversion: afterwards the weight is float and the
    // int8 check would fail.
    ML_CHECK(node->input(0)->type() == kTensorF32);
    ML_CHECK(node->output(0)->type() == kTensorF32);
    ML_CHECK(node->weight()->type() == kTensorI8);
    dequantize_constant(graph, weight_handle);
  }
  return node;
}

Node* build_transpose_conv(Graph* graph, const tflite::Model* model,
                           const tflite::SubGraph* subgraph, const tflite::Operator* op,
                           const std::vector<int>& inputs, const std::vector<int>& outputs) {
  // The operands are the output shape at 0, the filter at 1, the data at 2 and an optional bias at
  // 3. That is why three are required here, while the forward convolutions need two and look for
  // their bias at 2.
  require_operands(inputs, 3, outputs, 1, "TRANSPOSE_CONV");
  require_present(inputs[2], "TRANSPOSE_CONV");
  const int filter = weight_operand(inputs, 1);
  const tflite::Tensor* weight = model_tensor(subgraph, filter);
  check_conv_weight_type(weight->type());
  require_weight_data(model, weight, graph, filter);
  reorder_filter_to_hwio(graph, model, subgraph, filter);

  const auto* options = op->builtin_options_as_TransposeConvOptions();
  Padding padding = kPaddingSame;
  ActivationFunction activation = kActivationLinear;
  std::vector<int> stride = {0, 0};
  if (options != nullptr) {
    padding = map_padding(options->padding());
    activation = map_activation(options->fused_activation_function());
    stride = {options->stride_w(), options->stride_h()};
  }
  const int bias = bias_operand(inputs, 3);
  // As in build_conv2d the flag wants the full operand count and a bias that is not −1, but the
  // full count is four here.
  auto* node = graph->add_node<TransposeConvolution2DNode>(
      graph->tensor(filter)->shape(), stride, padding, activation, inputs.size() == 4 && bias >= 0);
  bind_layer(node, inputs[2], outputs[0], filter, bias);
  return node;
}

Node* build_batch_matmul(Graph* graph, const tflite::Operator* op,
                         const std::vector<int>& operands) {
  const std::vector<int>* inputs = &operands;
  // The count is checked before positions 0 and 1 are read. A missing options table further down
  // means neither operand is transposed.
  ML_CHECK(inputs->size() == 2);
  if (operands[0] < 0 || operands[1] < 0) malformed("BATCH_MATMUL without its operands");
  const auto* options = op->builtin_options_as_BatchMatMulOptions();
  const bool adj_x = options != nullptr && options->adj_x();
  const bool adj_y = options != nullptr && options->adj_y();
  // The node is returned with empty lists. parse_tflite_operators fills them afterwards, and
  // finish_hybrid_batch_matmul can read operand types through the node only from then on.
  return graph->add_node<BatchMatMulNode>(graph->tensor(operands[0])->shape(),
                                          graph->tensor(operands[1])->shape(), adj_x, adj_y);
}

// Applies the hybrid handling of a BATCH_MATMUL whose lists are filled.
void finish_hybrid_batch_matmul(Graph* graph, Node* node) {
  // Exactly one operand must be int8 and the other float; the int8 one is converted so that both
  // are float when the node runs. Two float or two int8 operands fail the check, and an int8
  // operand that is no constant is refused by dequantize_constant.
  ML_CHECK(node->output(0)->type() == kTensorF32);
  const TensorType left = node->input(0)->type();
  const TensorType right = node->input(1)->type();
  if (left == kTensorF32 && right == kTensorI8) {
    dequantize_constant(graph, node->inputs()[1]);
  } else if (left == kTensorI8 && right == kTensorF32) {
    dequantize_constant(graph, node->inputs()[0]);
  } else {
    ML_CHECK(false);
  }
}

// Refuses a maximum pooling whose SAME padding would really pad: the
// operator has no padding and would read outside the input.
void check_pool_padding(const tflite::Pool2DOptions* options, const Tensor* input) {
  if (options->padding() != tflite::Padding_SAME) {
    // Called for its exception alone: VALID returns and needs no padding, and an unknown value
    // throws.
    map_padding(options->padding());
    return;
  }
  const std::vector<int>& shape = input->shape();
  // With another rank, dimensions 1 and 2 cannot be taken as height and width, so no padding is
  // computed.
  if (shape.size() != 4) return;
  // The SAME rule divides by the stride, so a stride below 1 has to be stopped here;
  // check_window_options runs later, after the node has been created.
  if (options->stride_h() < 1 || options->stride_w() < 1) unsupported_option("padding", "MAX_POOL_2D");
  const auto pads = same_padding(shape[1], shape[2], options->filter_height(),
                                 options->filter_width(), options->stride_h(), options->stride_w());
  // By the SAME rule a 4 × 4 input with a 2 × 2 window and stride 2 needs no padding and passes. A
  // 5 × 5 input has a 3 × 3 output, which takes (3 − 1) · 2 + 2 = 6 elements per side, one more
  // than there are, so it is refused.
  if (pads.first.first + pads.first.second + pads.second.first + pads.second.second != 0)
    unsupported_option("padding", "MAX_POOL_2D");
}

// Average pooling runs as global pooling: only a window over the whole
// input with a 1 × 1 output means the same.
void check_global_pool(const tflite::Pool2DOptions* options, const Tensor* input,
                       const Tensor* output) {
  refuse_fused_activation(options->fused_activation_function(), "AVERAGE_POOL_2D");
  const std::vector<int>& in = input->shape();
  const std::vector<int>& out = output->shape();
  // For a [1, 7, 7, 512] input, a 7 × 7 window with a [1, 1, 1, 512] output passes, and a 3 × 3
  // window is refused. The stride is not compared, because it has no effect when the output has a
  // single position.
  const bool global = in.size() == 4 && out.size() == 4 && options->filter_height() == in[1] &&
                      options->filter_width() == in[2] && out[1] == 1 && out[2] == 1;
  if (!global) unsupported_option("filter window", "AVERAGE_POOL_2D");
}

// The graphs an If or While node of `graph` runs.
std::vector<int> called_graphs(const Graph* graph) {
  std::vector<int> called;
  // A graph can be listed twice, for instance when both branches of an If name the same one. The
  // walk in refuse_call_cycles copes with that, because it does not enter a finished graph again.
  for (const auto& node : graph->nodes()) {
    if (const auto* branch = dynamic_cast<const IfNode*>(node.get())) {
      called.push_back(branch->then_graph_index());
      called.push_back(branch->else_graph_index());
    } else if (const auto* loop = dynamic_cast<const WhileNode*>(node.get())) {
      called.push_back(loop->body_graph_index());
      called.push_back(loop->cond_graph_index());
    }
  }
  return called;
}

// Refuses subgraphs that run themselves, directly or through others: the
// back ends run sub-graphs by nested calls, which such a model would never
// end. Walked with an explicit stack, since the model sets the depth.
void refuse_call_cycles(const Network& network) {
  const std::vector<Graph*> graphs = network.graphs();
  std::vector<std::vector<int>> calls;
  for (const Graph* graph : graphs) calls.push_back(called_graphs(graph));
  // kOnPath marks the graphs currently on the stack, so meeting one again closes a cycle. Meeting
  // a kDone graph only means that two callers share it, which is allowed.
  enum State : uint8_t { kUnseen, kOnPath, kDone };
  std::vector<State> state(graphs.size(), kUnseen);
  // Graphs on the longest chain of calls from each graph, itself included.
  std::vector<int> depth(graphs.size(), 1);
  // Starting from each graph in turn also covers subgraphs that the first one does not reach.
  // Graphs finished in an earlier walk are skipped, so a graph is put on the stack once.
  for (size_t root = 0; root < graphs.size(); ++root) {
    if (state[root] != kUnseen) continue;
    // (graph, next call to follow)
    std::vector<std::pair<size_t, size_t>> stack = {{root, 0}};
    state[root] = kOnPath;
    while (!stack.empty()) {
      // These are references into the top entry. The push_back at the end of the loop may move the
      // stack's storage, so neither may be used after it, and `next` has to be advanced before it.
      auto& [graph, next] = stack.back();
      // The depth is settled when a graph is left, since its callees have their final values by
      // then. If graph 0 calls 1 and 1 calls 2, the depths come out as 1 for graph 2, 2 for graph
      // 1 and 3 for graph 0. A chain of 64 passes and one of 65 is refused.
      if (next == calls[graph].size()) {
        // Every callee is done by now: the calls form no cycle.
        for (int callee : calls[graph])
          depth[graph] = std::max(depth[graph], depth[static_cast<size_t>(callee)] + 1);
        if (depth[graph] > kMaxSubgraphNesting)
          throw std::runtime_error("malformed model " + network.label() + ": subgraph " +
                                   std::to_string(graph) + " nests If and While bodies " +
                                   std::to_string(depth[graph]) + " deep, more than " +
                                   std::to_string(kMaxSubgraphNesting));
        state[graph] = kDone;
        stack.pop_back();
        continue;
      }
      // The index needs no range test, because check_subgraph_index accepted it before the node
      // was added. Advancing `next` now makes the walk resume with the following call once this
      // callee is finished.
      const size_t callee = static_cast<size_t>(calls[graph][next++]);
      if (state[callee] == kOnPath) malformed("subgraphs run each other in a cycle");
      if (state[callee] == kUnseen) {
        state[callee] = kOnPath;
        stack.push_back({callee, 0});
      }
    }
  }
}

// Refuses strides, dilations and pooling windows outside 1 … kMaxWindowExtent
// in the options of operator `index` of `graph`.
void check_window_options(const Graph* graph, const tflite::Operator* op, int code, int index) {
  // The options are a union, and an accessor returns null unless the stored type matches. The code
  // is compared as well, since a file can pair an operator with the options of another. If no
  // branch matches, `extents` stays empty, the loop does nothing and the null name is not read.
  const char* name = nullptr;
  std::vector<std::pair<const char*, int>> extents;
  if (const auto* o = op->builtin_options_as_Conv2DOptions(); o != nullptr && code == 3) {
    name = "CONV_2D";
    extents = {{"stride_w", o->stride_w()},
               {"stride_h", o->stride_h()},
               {"dilation_w_factor", o->dilation_w_factor()},
               {"dilation_h_factor", o->dilation_h_factor()}};
  } else if (const auto* o = op->builtin_options_as_DepthwiseConv2DOptions();
             o != nullptr && code == 4) {
    name = "DEPTHWISE_CONV_2D";
    extents = {{"stride_w", o->stride_w()},
               {"stride_h", o->stride_h()},
               {"dilation_w_factor", o->dilation_w_factor()},
               {"dilation_h_factor", o->dilation_h_factor()}};
  } else if (const auto* o = op->builtin_options_as_TransposeConvOptions();
             o != nullptr && code == 67) {
    name = "TRANSPOSE_CONV";
    extents = {{"stride_w", o->stride_w()}, {"stride_h", o->stride_h()}};
  } else if (const auto* o = op->builtin_options_as_Pool2DOptions(); o != nullptr && code == 17) {
    // The code test keeps average pooling out of this branch, as it uses the same options table;
    // its window is tied to the input size by check_global_pool.
    name = "MAX_POOL_2D";
    extents = {{"stride_w", o->stride_w()},
               {"stride_h", o->stride_h()},
               {"filter_width", o->filter_width()},
               {"filter_height", o->filter_height()}};
  }
  // Both ends are allowed: 1 and 65536 pass, 0 and 65537 throw. The first bad field in the order
  // listed above is the one the message names.
  for (const auto& [field, value] : extents)
    if (value < 1 || value > kMaxWindowExtent)
      throw std::runtime_error("malformed model " + graph->network()->label() + ": " + name +
                               " operator " + std::to_string(index) + " of subgraph \"" +
                               graph->name() + "\" has " + field + " " + std::to_string(value) +
                               ", outside 1 to " + std::to_string(kMaxWindowExtent));
}

}  // namespace

// Moves the output dimension of a filter from first to last and stores the result under the same
// handle. It starts from the model's bytes, so calling it again for a filter that two layers share
// gives the same tensor instead of rotating it twice.
void reorder_filter_to_hwio(Graph* graph, const tflite::Model* model,
                            const tflite::SubGraph* subgraph, int handle) {
  const tflite::Tensor* filter = model_tensor(subgraph, handle);
  const std::vector<int> shape = model_shape(filter);
  if (shape.size() != 4) malformed("convolution filter not 4-D");
  const int o_count = shape[0];
  const size_t inner = static_cast<size_t>(shape[1]) * shape[2] * shape[3];
  const size_t element = static_cast<size_t>(Tensor::element_size(map_type(filter)));
  const auto* data = constant_data(model, filter, checked_bytes(shape, map_type(filter)));
  if (data == nullptr) malformed("convolution filter without data");

  auto reordered = rearranged_constant(filter, {shape[1], shape[2], shape[3], o_count});
  const uint8_t* source = data->data();
  uint8_t* target = reordered->data<uint8_t>();
  // The three inner dimensions keep their relative order, so they are handled as one run of
  // `inner` elements: element k of output o goes from o · inner + k to k · o_count + o. With 2
  // outputs and an inner size of 12, element 3 of output 1 moves from 15 to 7.
  for (int o = 0; o < o_count; ++o)
    for (size_t k = 0; k < inner; ++k)
      std::memcpy(target + (k * o_count + o) * element, source + (o * inner + k) * element, element);
  graph->replace_tensor(handle, std::move(reordered));
}

void dequantize_constant(Graph* graph, int handle) {
  const Tensor* old = graph->tensor(handle);
  // A tensor without model data has nothing to convert (and maybe no buffer).
  if (!old->is_constant()) malformed("int8 operand of a float layer is no constant");
  // The copy gets empty quantisation parameters because its elements will be real values; leaving
  // the scale on it would invite applying it twice.
  auto copy = std::make_unique<Tensor>(old->shape(), old->name(), false, old->is_constant(),
                                       kTensorF32, QuantizationParameters{});
  copy->allocate();
  // The scale and zero point are taken from the old tensor, so this must finish before that tensor
  // is replaced. In the format's scheme a stored 10 with scale 0.5 and zero point 2 stands for 0.5
  // · (10 − 2) = 4.
  dequantize(old, copy.get());
  graph->replace_tensor(handle, std::move(copy));
}

// Adds the node for one operator, whose subgraph must already have its tensors in the graph under
// the model's indices. The weighted layers fill in their own operand lists; for the other kinds
// the switch only creates the node, and the model's lists are copied in afterwards.
void parse_tflite_operators(Graph* graph, const tflite::Model* model,
                            const tflite::SubGraph* subgraph, int index) {
  const tflite::Operator* op =
      subgraph->operators()->Get(static_cast<flatbuffers::uoffset_t>(index));
  if (op->opcode_index() >= vector_size(model->operator_codes()))
    malformed("operator names no operator code");
  const tflite::OperatorCode* opcode = model->operator_codes()->Get(op->opcode_index());
  // The deprecated field is a signed byte, so for codes above 127 writers put 127 there and the
  // real code in the wider field; a file with only the old field leaves the other at 0. The larger
  // value is right both ways: 127 and 150 give 150, 3 and 0 give 3.
  const int code = std::max<int>(opcode->deprecated_builtin_code(), opcode->builtin_code());
  const auto found = kOperatorKinds.find(code);
  if (found == kOperatorKinds.end()) {
    LOG(ERROR) << "Unsupported TensorFlow Lite operator " << code;
    ML_CHECK(false);
  }
  const NodeKind kind = found->second;
  const size_t tensor_count = vector_size(subgraph->tensors());
  // An input may be −1 because operators have optional operands, and the −1 keeps the later
  // positions in place. Outputs get no such allowance.
  const std::vector<int> inputs = operand_list(op->inputs(), tensor_count, true, "operator input");
  const std::vector<int> outputs =
      operand_list(op->outputs(), tensor_count, false, "operator output");

  Node* node = nullptr;
  // Set by the cases whose builder has called bind_layer. Copying the model's lists over those
  // nodes would put the weight and bias back among the inputs.
  bool lists_set = false;
  switch (kind) {
    case kNodeActivation:
      if (code == kOpSoftmax) {
        const auto* options = op->builtin_options_as_SoftmaxOptions();
        // The operator computes exp(x − max) without a temperature.
        if (options != nullptr && options->beta() != 1.0f) unsupported_option("beta", "SOFTMAX");
      }
      node = graph->add_node<ActivationNode>(code == kOpRelu ? kActivationRelu : kActivationSoftmax);
      break;
    case kNodeAdd:
      if (const auto* options = op->builtin_options_as_AddOptions())
        refuse_fused_activation(options->fused_activation_function(), "ADD");
      node = graph->add_node<Node>(kind);
      break;
    case kNodeSub:
      if (const auto* options = op->builtin_options_as_SubOptions())
        refuse_fused_activation(options->fused_activation_function(), "SUB");
      node = graph->add_node<Node>(kind);
      break;
    case kNodeMul:
      if (const auto* options = op->builtin_options_as_MulOptions())
        refuse_fused_activation(options->fused_activation_function(), "MUL");
      node = graph->add_node<Node>(kind);
      break;
    case kNodeBatchMatMul:
      node = build_batch_matmul(graph, op, inputs);
      break;
    case kNodeConcatenate: {
      const auto* options = op->builtin_options_as_ConcatenationOptions();
      if (options != nullptr)
        refuse_fused_activation(options->fused_activation_function(), "CONCATENATION");
      node = graph->add_node<ConcatenateNode>(options ? options->axis() : 0);
      break;
    }
    case kNodeConvolution2D:
      node = build_conv2d(graph, model, subgraph, op, inputs, outputs);
      lists_set = true;
      break;
    case kNodeCumsum: {
      const auto* options = op->builtin_options_as_CumsumOptions();
      // The null test comes first, so an operator without options behaves as if both flags were
      // unset.
      node = graph->add_node<CumsumNode>(options && options->exclusive(),
                                         options && options->reverse());
      break;
    }
    case kNodeDense:
      node = build_dense(graph, model, subgraph, op, inputs, outputs);
      lists_set = true;
      break;
    case kNodeDepthwiseConvolution2D:
      node = build_depthwise(graph, subgraph, op, inputs, outputs);
      lists_set = true;
      break;
    case kNodeGather: {
      const auto* options = op->builtin_options_as_GatherOptions();
      node = graph->add_node<GatherNode>(options ? options->axis() : 0,
                                         options ? options->batch_dims() : 0);
      break;
    }
    case kNodeGELU: {
      const auto* options = op->builtin_options_as_GeluOptions();
      node = graph->add_node<GELUNode>(options && options->approximate());
      break;
    }
    case kNodeGlobalAveragePooling2D:
      if (const auto* options = op->builtin_options_as_Pool2DOptions()) {
        require_operands(inputs, 1, outputs, 1, "AVERAGE_POOL_2D");
        require_present(inputs[0], "AVERAGE_POOL_2D");
        check_global_pool(options, graph->tensor(inputs[0]), graph->tensor(outputs[0]));
      }
      node = graph->add_node<Node>(kind);
      break;
    case kNodeIf: {
      const auto* options = op->builtin_options_as_IfOptions();
      const int then_graph = options ? options->then_subgraph_index() : 0;
      const int else_graph = options ? options->else_subgraph_index() : 0;
      check_subgraph_index(model, then_graph);
      check_subgraph_index(model, else_graph);
      node = graph->add_node<IfNode>(then_graph, else_graph);
      break;
    }
    case kNodeLogical: {
      const LogicalOperation operation = code == kOpLogicalAnd  ? kLogicalAnd
                                         : code == kOpLogicalNot ? kLogicalNot
                                                                 : kLogicalOr;
      node = graph->add_node<LogicalNode>(operation);
      break;
    }
    case kNodeMaximumPooling2D: {
      const auto* options = op->builtin_options_as_Pool2DOptions();
      std::vector<int> window = {0, 0};
      std::vector<int> stride = {0, 0};
      if (options != nullptr) {
        refuse_fused_activation(options->fused_activation_function(), "MAX_POOL_2D");
        // No output is required, because the padding check that follows looks at the input alone.
        require_operands(inputs, 1, outputs, 0, "MAX_POOL_2D");
        require_present(inputs[0], "MAX_POOL_2D");
        check_pool_padding(options, graph->tensor(inputs[0]));
        window = {options->filter_height(), options->filter_width()};
        stride = {options->stride_h(), options->stride_w()};
      }
      node = graph->add_node<Node>(kind, window, stride);
      break;
    }
    case kNodeMean: {
      const auto* options = op->builtin_options_as_ReducerOptions();
      node = graph->add_node<MeanNode>(options && options->keep_dims());
      break;
    }
    case kNodeReduce: {
      const auto* options = op->builtin_options_as_ReducerOptions();
      node = graph->add_node<ReduceNode>(code == kOpReduceAll ? kReduceAll : kReduceAny,
                                         options && options->keep_dims());
      break;
    }
    case kNodeReshape:
      require_operands(inputs, 0, outputs, 1, "RESHAPE");
      // The target shape is taken from the output tensor the model declares, which is why one
      // output is required. A shape operand, if there is one, stays an ordinary input of the node.
      node = graph->add_node<ReshapeNode>(graph->tensor(outputs[0])->shape());
      break;
    case kNodeResizeBilinear: {
      const auto* options = op->builtin_options_as_ResizeBilinearOptions();
      const bool half_pixel = options && options->half_pixel_centers();
      const bool align = options && options->align_corners();
      // The two conventions exclude each other, as in the format's own runtime.
      if (align && half_pixel) unsupported_option("align_corners", "RESIZE_BILINEAR");
      node = graph->add_node<BilinearNode>(align ? 1 : 0, half_pixel ? 1 : 0);
      break;
    }
    case kNodeResizeNearestNeighbor: {
      const auto* options = op->builtin_options_as_ResizeNearestNeighborOptions();
      // The nearest-neighbour operator consults neither flag.
      if (options && options->align_corners())
        unsupported_option("align_corners", "RESIZE_NEAREST_NEIGHBOR");
      if (options && options->half_pixel_centers())
        unsupported_option("half_pixel_centers", "RESIZE_NEAREST_NEIGHBOR");
      // Both flags are known to be unset by now, so the node is given zeros.
      node = graph->add_node<NearestNeighborNode>(0, 0);
      break;
    }
    case kNodeStridedSlice: {
      const auto* options = op->builtin_options_as_StridedSliceOptions();
      if (options != nullptr)
        node = graph->add_node<StridedSliceNode>(
            options->begin_mask(), options->end_mask(), options->ellipsis_mask(),
            options->new_axis_mask(), options->shrink_axis_mask(), options->offset());
      else
        node = graph->add_node<StridedSliceNode>(0, 0, 0, 0, 0, 0);
      break;
    }
    case kNodeTransposeConvolution2D:
      node = build_transpose_conv(graph, model, subgraph, op, inputs, outputs);
      lists_set = true;
      break;
    case kNodeWhile: {
      // Writers leave out empty lists; only a missing list can be compared
      // without the check's own dereference.
      if (op->inputs() == nullptr || op->outputs() == nullptr) {
        // A missing list counts as empty: two missing lists, or a missing and an empty one, pass
        // as 0 and 0, while a missing list against one with two entries is refused.
        if (vector_size(op->inputs()) != vector_size(op->outputs()))
          malformed("WHILE with unequal input and output counts");
      } else {
        ML_CHECK(op->outputs()->size() == op->inputs()->size());
      }
      const auto* options = op->builtin_options_as_WhileOptions();
      const int body = options ? options->body_subgraph_index() : 0;
      const int cond = options ? options->cond_subgraph_index() : 0;
      check_subgraph_index(model, body);
      check_subgraph_index(model, cond);
      node = graph->add_node<WhileNode>(body, cond);
      break;
    }
    default:
      node = graph->add_node<Node>(kind);
      break;
  }
  // After the kind's own option checks, which name the more basic faults.
  check_window_options(graph, op, code, index);
  if (!lists_set) {
    // Omitted inputs stay in the list as −1, so an operand's position is still the one the format
    // gives it.
    node->inputs() = inputs;
    node->outputs() = outputs;
  }
  if (kind == kNodeBatchMatMul) {
    const auto* options = op->builtin_options_as_BatchMatMulOptions();
    // This has to wait until the lists above are set, because the operand types are read through
    // the node. Without the flag, the operands keep the types the model gave them.
    if (options != nullptr && options->asymmetric_quantize_inputs()) {
      require_operands(inputs, 2, outputs, 1, "BATCH_MATMUL");
      finish_hybrid_batch_matmul(graph, node);
    }
  }
}

// The network does not refer to `data` after the return: names and constants are copied into
// objects of their own, so the caller may then free the bytes.
std::shared_ptr<Network> parse_tflite(const void* data, size_t size, size_t memory_budget) {
  if (data == nullptr) malformed("no data");
  if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) malformed("too large");
  // The reader and the verifier need the buffer aligned as it was written;
  // bytes taken from the middle of an archive may not be.
  std::vector<std::max_align_t> aligned_copy;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t) != 0) {
    // Dividing and adding one rounds up to enough whole elements: with 32-byte elements, 100 bytes
    // give 3 + 1 = 4, or 128 bytes. The vector is declared outside this block because `model`
    // points into it until the import ends.
    aligned_copy.resize(size / sizeof(std::max_align_t) + 1);
    std::memcpy(aligned_copy.data(), data, size);
    bytes = reinterpret_cast<const uint8_t*>(aligned_copy.data());
  }
  // Has to succeed before the model is read, since the generated accessors follow the offsets in
  // the file without checking them.
  flatbuffers::Verifier verifier(bytes, size);
  // The file identifier is not required: the format does not demand one.
  if (!verifier.VerifyBuffer<tflite::Model>(nullptr)) malformed("not a valid model file");
  const tflite::Model* model = tflite::GetModel(bytes);

  auto network = std::make_shared<Network>();
  if (model->description() != nullptr) network->set_name(model->description()->str());
  // Set before the first reserve_memory call below, so that the tensors allocated during import
  // count against it.
  network->set_memory_budget(memory_budget);
  const int num_graphs = static_cast<int>(vector_size(model->subgraphs()));
  ML_CHECK(num_graphs > 0);
  for (int g = 0; g < num_graphs; ++g) {
    const tflite::SubGraph* subgraph = model->subgraphs()->Get(static_cast<flatbuffers::uoffset_t>(g));
    // Graphs are added in the model's order, which lets the subgraph numbers in If and While
    // options serve as network indices unchanged.
    Graph* graph = network->add_graph(subgraph->name() ? subgraph->name()->str() : "");
    const size_t tensor_count = vector_size(subgraph->tensors());
    // The handles are checked against the model's tensor count, because the graph itself has no
    // tensors at this point.
    graph->set_input_handles(operand_list(subgraph->inputs(), tensor_count, false, "subgraph input"));
    graph->set_output_handles(
        operand_list(subgraph->outputs(), tensor_count, false, "subgraph output"));

    for (int idx = 0; idx < static_cast<int>(tensor_count); ++idx) {
      const tflite::Tensor* source = model_tensor(subgraph, idx);
      const std::vector<int> shape = model_shape(source);
      const TensorType type = map_type(source);
      const int64_t bytes_needed = checked_bytes(shape, type);
      const std::string name = model_name(source);
      const auto* constant = constant_data(model, source, bytes_needed);
      // Counted before the tensor is made: an unnamed one allocates at once.
      if (constant != nullptr || name.empty())
        network->reserve_memory(static_cast<size_t>(bytes_needed), "tensor memory at import");
      auto tensor = std::make_unique<Tensor>(shape, name, false, constant != nullptr, type,
                                             model_quantization(source));
      if (constant != nullptr) {
        tensor->allocate();
        // constant_data has already refused data shorter than the tensor, and surplus bytes at the
        // end are left out of the copy.
        std::memcpy(tensor->data(), constant->data(), static_cast<size_t>(tensor->bytes()));
      }
      const int handle = graph->add_tensor(name, std::move(tensor));
      // Operators name tensors by their index in the model, so handle and index must agree. The
      // weighted nodes add placeholder tensors of their own while operators are parsed, which is
      // why the tensor loop has to finish first: a placeholder added in between would shift the
      // handles that follow.
      ML_CHECK(handle == idx);
    }
    for (size_t i = 0; i < vector_size(subgraph->operators()); ++i)
      parse_tflite_operators(graph, model, subgraph, static_cast<int>(i));
  }
  // Runs after the loop because a body may call a graph with a higher index, whose nodes exist
  // only once that graph has been parsed.
  refuse_call_cycles(*network);
  return network;
}

}  // namespace ml
