// Node kinds and the value sets of node attributes. The back ends and the
// model parser switch on these numbers; they are fixed.
#pragma once

#include <cstdint>

namespace ml {

// The kind of every node, numbered alphabetically by name (case ignored).
// Value 0 is no kind. Kinds 5, 16, 32, 33 and 46 come from no model import;
// the back ends still accept them.
enum NodeKind : int32_t {
  kNodeActivation = 1,
  kNodeAdd = 2,
  kNodeArgMax = 3,
  kNodeBatchMatMul = 4,
  kNodeBatchNormalization = 5,
  kNodeCast = 6,
  kNodeConcatenate = 7,
  kNodeConvolution2D = 8,
  kNodeCumsum = 9,
  kNodeDense = 10,
  kNodeDepthToSpace = 11,
  kNodeDepthwiseConvolution2D = 12,
  kNodeDequantize = 13,
  kNodeDynamicUpdateSlice = 14,
  kNodeEqual = 15,
  kNodeFlatten = 16,
  kNodeGather = 17,
  kNodeGELU = 18,
  kNodeGlobalAveragePooling2D = 19,
  kNodeGreaterEqual = 20,
  kNodeIf = 21,
  kNodeLess = 22,
  kNodeLogical = 23,
  kNodeLogistic = 24,
  kNodeMaximumPooling2D = 25,
  kNodeMean = 26,
  kNodeMul = 27,
  kNodePack = 28,
  kNodePad = 29,
  kNodeQuantize = 30,
  kNodeReduce = 31,
  kNodeRelu = 32,
  kNodeRelu6 = 33,
  kNodeReshape = 34,
  kNodeResizeBilinear = 35,
  // Named like its sibling 35; the alphabetical numbering depends on it.
  kNodeResizeNearestNeighbor = 36,
  kNodeRsqrt = 37,
  kNodeScatterND = 38,
  kNodeShape = 39,
  kNodeSquaredDifference = 40,
  kNodeStridedSlice = 41,
  kNodeSub = 42,
  kNodeTranspose = 43,
  kNodeTransposeConvolution2D = 44,
  kNodeWhile = 45,
  kNodeZeroPadding = 46,
};

// The activation of an Activation node or the fused activation of a layer.
// The model's fused NONE, RELU and RELU6 map to 1, 2 and 3. Values 0 and
// above 4 are invalid; operators that meet them throw std::runtime_error
// "unknown activation function".
enum ActivationFunction : int32_t {
  kActivationLinear = 1,
  kActivationRelu = 2,
  kActivationRelu6 = 3,
  kActivationSoftmax = 4,
};

// Convolution padding, the model's own values.
enum Padding : int32_t {
  kPaddingSame = 0,
  kPaddingValid = 1,
};

// Operation of a Logical node; 0 is none.
enum LogicalOperation : int32_t {
  kLogicalAnd = 1,
  kLogicalNot = 2,
  kLogicalOr = 3,
};

// Operation of a Reduce node; 0 is none.
enum ReduceOperation : int32_t {
  kReduceAll = 1,
  kReduceAny = 2,
};

}  // namespace ml
