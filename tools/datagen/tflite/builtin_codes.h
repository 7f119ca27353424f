// The format's builtin operator codes that the generated models use (the
// BuiltinOperator values of the format's schema, which this project's
// schema keeps as plain ints).
#pragma once

namespace tflite_datagen::builtin {

enum : int {
  kAdd = 0,
  kConcatenation = 2,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDepthToSpace = 5,
  kDequantize = 6,
  kFullyConnected = 9,
  kLogistic = 14,
  kMaxPool2D = 17,
  kMul = 18,
  kRelu = 19,
  kReshape = 22,
  kResizeBilinear = 23,
  kSoftmax = 25,
  kGather = 36,
  kTranspose = 39,
  kMean = 40,
  kSub = 41,
  kCast = 53,
  kArgMax = 56,
  kLess = 58,
  kEqual = 71,
  kRsqrt = 76,
  kLogicalAnd = 86,
  kLogicalNot = 87,
  kSquaredDifference = 99,
  kQuantize = 114,
  kWhile = 119,
  kBatchMatMul = 126,
  kGelu = 150,
  kDynamicUpdateSlice = 151,
};

}  // namespace tflite_datagen::builtin
