/*
 * Dispatches a node to the CPU operator for its kind, in two passes: prepare_node sets up what
 * some operators need beforehand, and execute_node computes the outputs. Both reject a kind
 * outside one contiguous range and then switch on it, but they treat a kind without a case
 * differently: preparation lets it pass, execution fails. The class adds no state of its own; a
 * dense layer's prepared weights, for example, are kept on the node between the passes. The
 * virtual type() steers the choice between single-threaded and parallel flavours, so a derived
 * back end can reuse both switches.
 */
#include "veltrix/ml/backend/cpu/cpu_backend.h"

#include <utility>

#include "base/logging.h"
#include "veltrix/ml/backend/cpu/activation.h"
#include "veltrix/ml/backend/cpu/argmax.h"
#include "veltrix/ml/backend/cpu/arithmetic.h"
#include "veltrix/ml/backend/cpu/batch_mat_mul.h"
#include "veltrix/ml/backend/cpu/batch_normalization.h"
#include "veltrix/ml/backend/cpu/cast.h"
#include "veltrix/ml/backend/cpu/comparison.h"
#include "veltrix/ml/backend/cpu/concatenation.h"
#include "veltrix/ml/backend/cpu/convolution_2d.h"
#include "veltrix/ml/backend/cpu/cumsum.h"
#include "veltrix/ml/backend/cpu/dense.h"
#include "veltrix/ml/backend/cpu/depth_to_space.h"
#include "veltrix/ml/backend/cpu/depthwise_convolution_2d.h"
#include "veltrix/ml/backend/cpu/dequantize.h"
#include "veltrix/ml/backend/cpu/dynamic_update_slice.h"
#include "veltrix/ml/backend/cpu/equal.h"
#include "veltrix/ml/backend/cpu/gather.h"
#include "veltrix/ml/backend/cpu/gelu.h"
#include "veltrix/ml/backend/cpu/global_average_pooling_2d.h"
#include "veltrix/ml/backend/cpu/if.h"
#include "veltrix/ml/backend/cpu/logical.h"
#include "veltrix/ml/backend/cpu/logistic.h"
#include "veltrix/ml/backend/cpu/maximum_pooling_2d.h"
#include "veltrix/ml/backend/cpu/mean.h"
#include "veltrix/ml/backend/cpu/nearest_neighbor.h"
#include "veltrix/ml/backend/cpu/pack.h"
#include "veltrix/ml/backend/cpu/pad.h"
#include "veltrix/ml/backend/cpu/quantize.h"
#include "veltrix/ml/backend/cpu/reduce.h"
#include "veltrix/ml/backend/cpu/relu.h"
#include "veltrix/ml/backend/cpu/reshape.h"
#include "veltrix/ml/backend/cpu/resize_bilinear.h"
#include "veltrix/ml/backend/cpu/rsqrt.h"
#include "veltrix/ml/backend/cpu/scatter_nd.h"
#include "veltrix/ml/backend/cpu/strided_slice.h"
#include "veltrix/ml/backend/cpu/transpose.h"
#include "veltrix/ml/backend/cpu/transpose_convolution_2d.h"
#include "veltrix/ml/backend/cpu/while.h"
#include "veltrix/ml/backend/tbb/activation.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"

namespace ml::cpu {

namespace {

// The two bounds rely on the order of the node kind enumeration: a kind numbered below the first
// or above the last is refused in both passes, even if a case for it is added to the switches.
constexpr int kFirstKind = kNodeActivation;
constexpr int kLastKind = kNodeZeroPadding;

// Both ends are included. Passing this test says nothing about a matching case, which is why
// execute_node still has a failing default. The node must not be null, as it is read at once.
bool is_cpu_kind(const Node* node) {
  return node->kind() >= kFirstKind && node->kind() <= kLastKind;
}

}  // namespace

CPUBackend::CPUBackend(std::shared_ptr<Network> network) : Backend(std::move(network)) {}

// A new operator that needs set-up must get a case here as well as in execute_node: leaving it out
// raises no error at this point, because the default returns quietly.
void CPUBackend::prepare_node(Node* node) {
  // The range test has to come before the switch, whose default accepts whatever reaches it.
  // Without it, a foreign kind would pass preparation and fail only at execution.
  if (!is_cpu_kind(node)) {
    LOG(ERROR) << "Unsupported node on CPU";
    ML_CHECK(false);
  }
  switch (node->kind()) {
    case kNodeActivation:
      activation_prepare(node);
      return;
    case kNodeArgMax:
      argmax_prepare(node);
      return;
    case kNodeCast:
      cast_prepare(node);
      return;
    case kNodeConcatenate:
      concatenation_prepare(node);
      return;
    // For int8 input this stores a weights handler on the node, which dense_execute looks up
    // later; float input needs nothing and returns at once.
    case kNodeDense:
      dense_prepare(node);
      return;
    // The overload without features is used, so the int8 weight packing follows the processor the
    // program runs on. This must run before execution, since it creates the patch and padded-input
    // tensors for each batch item.
    case kNodeConvolution2D:
      prepare_convolution_2d(node);
      return;
    case kNodeDepthwiseConvolution2D:
      prepare_depthwise_convolution_2d(node);
      return;
    case kNodeTransposeConvolution2D:
      prepare_transpose_convolution_2d(node);
      return;
    case kNodeBatchMatMul:
      batch_mat_mul_prepare(node);
      return;
    case kNodeBatchNormalization:
      batch_normalization_prepare(node);
      return;
    case kNodeDequantize:
      dequantize_prepare(node);
      return;
    case kNodeGELU:
      gelu_prepare(node);
      return;
    case kNodeQuantize:
      quantize_prepare(node);
      return;
    // If and While are prepared from the node alone; the back end is handed over only when they
    // execute.
    case kNodeIf:
      prepare_if(node);
      return;
    case kNodeWhile:
      prepare_while(node);
      return;
    default:
      // Every other kind needs no preparation.
      return;
  }
}

// Needs prepare_node to have run first for the kinds that have a case there. Each case returns
// directly, so reaching the end of the switch means that no operator ran.
void CPUBackend::execute_node(Node* node) {
  if (!is_cpu_kind(node)) {
    LOG(ERROR) << "Unsupported node on CPU";
    ML_CHECK(false);
  }
  switch (node->kind()) {
    case kNodeActivation:
      // Asked at every execution, so a derived back end picks its flavour.
      if (type() == kBackendTBB)
        ml::tbb::execute_activation(node);
      else
        activation_execute(node);
      return;
    case kNodeAdd:
      add_execute(node);
      return;
    case kNodeArgMax:
      argmax_execute(node);
      return;
    case kNodeCast:
      cast_execute(node);
      return;
    case kNodeConcatenate:
      concatenation_execute(node);
      return;
    case kNodeDense:
      dense_execute(node);
      return;
    // The back end type goes along as an argument because the choice of float product is made
    // inside the operator: single-threaded for kBackendCPU, tiled and parallel for kBackendTBB.
    // Depthwise convolution receives it too, while transpose convolution does not.
    case kNodeConvolution2D:
      execute_convolution_2d(node, type());
      return;
    case kNodeDepthwiseConvolution2D:
      execute_depthwise_convolution_2d(node, type());
      return;
    case kNodeTransposeConvolution2D:
      execute_transpose_convolution_2d(node);
      return;
    case kNodeBatchMatMul:
      batch_mat_mul_execute(node);
      return;
    case kNodeBatchNormalization:
      batch_normalization_execute(node);
      return;
    case kNodeDequantize:
      dequantize_execute(node);
      return;
    case kNodeEqual:
      equal_execute(node);
      return;
    case kNodeGELU:
      gelu_execute(node);
      return;
    case kNodeGreaterEqual:
      greater_equal_execute(node);
      return;
    case kNodeLess:
      less_execute(node);
      return;
    case kNodeLogical:
      logical_execute(node);
      return;
    case kNodeLogistic:
      logistic_execute(node);
      return;
    case kNodeMul:
      mul_execute(node);
      return;
    case kNodeQuantize:
      quantize_execute(node);
      return;
    case kNodeRsqrt:
      rsqrt_execute(node);
      return;
    case kNodeSquaredDifference:
      squared_difference_execute(node);
      return;
    case kNodeSub:
      sub_execute(node);
      return;
    case kNodeGlobalAveragePooling2D:
      execute_global_average_pooling_2d(node);
      return;
    case kNodeMaximumPooling2D:
      execute_maximum_pooling_2d(node);
      return;
    case kNodeMean:
      execute_mean(node);
      return;
    case kNodeReduce:
      execute_reduce(node);
      return;
    case kNodeResizeBilinear:
      execute_resize_bilinear(node);
      return;
    case kNodeResizeNearestNeighbor:
      execute_nearest_neighbor(node);
      return;
    case kNodePack:
      execute_pack(node);
      return;
    case kNodeRelu:
      execute_relu(node);
      return;
    case kNodeRelu6:
      execute_relu6(node);
      return;
    case kNodeReshape:
      execute_reshape(node);
      return;
    case kNodeFlatten:
      execute_flatten(node);
      return;
    case kNodeShape:
      execute_shape(node);
      return;
    case kNodeTranspose:
      execute_transpose(node);
      return;
    case kNodeDepthToSpace:
      execute_depth_to_space(node);
      return;
    case kNodePad:
      execute_pad(node);
      return;
    case kNodeZeroPadding:
      execute_zero_padding(node);
      return;
    case kNodeCumsum:
      execute_cumsum(node);
      return;
    case kNodeStridedSlice:
      execute_strided_slice(node);
      return;
    case kNodeDynamicUpdateSlice:
      execute_dynamic_update_slice(node);
      return;
    case kNodeGather:
      execute_gather(node);
      return;
    case kNodeScatterND:
      execute_scatter_nd(node);
      return;
    // Passing this object lets the sub-graph's nodes run through the same back end, so overrides
    // in a derived class, type() included, hold inside the branches and loop bodies too.
    case kNodeIf:
      execute_if(node, this);
      return;
    case kNodeWhile:
      execute_while(node, this);
      return;
    default:
      // Every kind of the table has its operator; a case missing here must
      // not run as a no-op.
      LOG(ERROR) << "Unsupported node on CPU";
      ML_CHECK(false);
  }
}

// Because buffers may be shared, the contents of an intermediate tensor should not be expected to
// last beyond its planned use.
bool CPUBackend::needs_separate_tensor_memory() { return false; }

// Overriding this changes more than a label: execute_node compares it for Activation and passes it
// to the convolution and depthwise convolution operators.
BackendType CPUBackend::type() { return kBackendCPU; }

}  // namespace ml::cpu
