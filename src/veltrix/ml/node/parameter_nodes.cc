/*
 * Each constructor ties its class to a node kind and stores the parameters that back ends read
 * through the getters. The fields declared by these classes have no setters and stay as built,
 * except the two transposed-operand handles of BatchMatMulNode, which are recorded after
 * construction.
 */
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml {

namespace {

// Only bit 0 counts: 1 and 3 give 1 but 2 gives 0, so not every non-zero value means true.
uint8_t flag8(int value) { return static_cast<uint8_t>(value & 1); }

}  // namespace

ActivationNode::ActivationNode(Graph* graph, ActivationFunction activation)
    : Node(graph, kNodeActivation), activation_(activation) {}

BatchMatMulNode::BatchMatMulNode(Graph* graph, const std::vector<int>& shape_x,
                                 const std::vector<int>& shape_y, int adj_x, int adj_y)
    : Node(graph, kNodeBatchMatMul), adj_x_(adj_x & 1), adj_y_(adj_y & 1) {}

void BatchMatMulNode::set_transposed_x_handle(int handle) {
  // In this comparison true is promoted to 1, so it relies on the constructor having masked the
  // flag to 0 or 1; a stored 2 would fail.
  ML_CHECK(adj_x_ == true);
  transposed_x_handle_ = handle;
}

void BatchMatMulNode::set_transposed_y_handle(int handle) {
  ML_CHECK(adj_y_ == true);
  transposed_y_handle_ = handle;
}

// The four handles go into fields and are not added to inputs(). The memory planner works out
// lifetimes from inputs() alone, so a handle absent there does not count as read by this node.
BatchNormalizationNode::BatchNormalizationNode(Graph* graph, int scale_handle, int offset_handle,
                                               int mean_handle, int variance_handle,
                                               float epsilon)
    : Node(graph, kNodeBatchNormalization),
      scale_handle_(scale_handle),
      offset_handle_(offset_handle),
      mean_handle_(mean_handle),
      variance_handle_(variance_handle),
      epsilon_(epsilon) {}

// A negative axis is stored as given, not resolved against a rank.
ConcatenateNode::ConcatenateNode(Graph* graph, int axis)
    : Node(graph, kNodeConcatenate), axis_(axis) {}

CumsumNode::CumsumNode(Graph* graph, int exclusive, int reverse)
    : Node(graph, kNodeCumsum), exclusive_(flag8(exclusive)), reverse_(flag8(reverse)) {}

GatherNode::GatherNode(Graph* graph, int axis, int batch_dims)
    : Node(graph, kNodeGather), axis_(axis), batch_dims_(batch_dims) {}

GELUNode::GELUNode(Graph* graph, int approximate)
    : Node(graph, kNodeGELU), approximate_(flag8(approximate)) {}

LogicalNode::LogicalNode(Graph* graph, LogicalOperation operation)
    : Node(graph, kNodeLogical), operation_(operation) {}

MeanNode::MeanNode(Graph* graph, int keep_dims)
    : Node(graph, kNodeMean), keep_dims_(flag8(keep_dims)) {}

ReduceNode::ReduceNode(Graph* graph, ReduceOperation operation, int keep_dims)
    : Node(graph, kNodeReduce), operation_(operation), keep_dims_(flag8(keep_dims)) {}

ReluNode::ReluNode(Graph* graph, float threshold, float max_value, float negative_slope)
    : Node(graph, kNodeRelu),
      threshold_(threshold),
      max_value_(max_value),
      negative_slope_(negative_slope) {}

ReshapeNode::ReshapeNode(Graph* graph, const std::vector<int>& new_shape)
    : Node(graph, kNodeReshape), new_shape_(new_shape) {}

// The derived class supplies the kind, and a checked downcast to ResizeNode accepts either of
// them.
ResizeNode::ResizeNode(Graph* graph, NodeKind kind, int align_corners, int half_pixel_centers)
    : Node(graph, kind),
      align_corners_(flag8(align_corners)),
      half_pixel_centers_(flag8(half_pixel_centers)) {}

BilinearNode::BilinearNode(Graph* graph, int align_corners, int half_pixel_centers)
    : ResizeNode(graph, kNodeResizeBilinear, align_corners, half_pixel_centers) {}

NearestNeighborNode::NearestNeighborNode(Graph* graph, int align_corners, int half_pixel_centers)
    : ResizeNode(graph, kNodeResizeNearestNeighbor, align_corners, half_pixel_centers) {}

// The masks keep all their bits, whereas offset is reduced to a flag: a mask of 5 stays 5, an
// offset of 5 becomes 1.
StridedSliceNode::StridedSliceNode(Graph* graph, int begin_mask, int end_mask, int ellipsis_mask,
                                   int new_axis_mask, int shrink_axis_mask, int offset)
    : Node(graph, kNodeStridedSlice),
      begin_mask_(begin_mask),
      end_mask_(end_mask),
      ellipsis_mask_(ellipsis_mask),
      new_axis_mask_(new_axis_mask),
      shrink_axis_mask_(shrink_axis_mask),
      offset_(flag8(offset)) {}

}  // namespace ml
