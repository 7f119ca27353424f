// Node classes that carry model parameters but no tensors of their own. Flag
// arguments are stored masked to their lowest bit; constructors check
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "veltrix/ml/node/node.h"

namespace ml {

// RELU (kActivationRelu) and SOFTMAX (kActivationSoftmax).
class ActivationNode : public Node {
 public:
  ActivationNode(Graph* graph, ActivationFunction activation);
  ActivationFunction activation() const { return activation_; }

 private:
  ActivationFunction activation_;
};

// BATCH_MATMUL. adj_x (adj_y): input 0 (1) comes with its last two
// dimensions swapped. The CPU preparation records the scratch tensors that
// hold the transposed operands; the two shape arguments are not kept.
class BatchMatMulNode : public Node {
 public:
  BatchMatMulNode(Graph* graph, const std::vector<int>& shape_x, const std::vector<int>& shape_y,
                  int adj_x, int adj_y);
  bool adj_x() const { return adj_x_ != 0; }
  bool adj_y() const { return adj_y_ != 0; }
  // Scratch handle of transposed input 0 (1); −1 while there is none.
  int transposed_x_handle() const { return transposed_x_handle_; }
  int transposed_y_handle() const { return transposed_y_handle_; }
  // Only a transposed operand has a scratch tensor: setting the handle while
  // the operand's flag is clear fails a check.
  void set_transposed_x_handle(int handle);
  void set_transposed_y_handle(int handle);

 private:
  int32_t adj_x_;
  int32_t adj_y_;
  int transposed_x_handle_ = -1;
  int transposed_y_handle_ = -1;
};

// Batch normalisation (built by hand, no model import): output = offset +
// scale × (x − mean) / sqrt(variance + epsilon), the four operands given as
// tensor handles.
class BatchNormalizationNode : public Node {
 public:
  BatchNormalizationNode(Graph* graph, int scale_handle, int offset_handle, int mean_handle,
                         int variance_handle, float epsilon);
  int scale_handle() const { return scale_handle_; }
  int offset_handle() const { return offset_handle_; }
  int mean_handle() const { return mean_handle_; }
  int variance_handle() const { return variance_handle_; }
  float epsilon() const { return epsilon_; }

 private:
  int scale_handle_;
  int offset_handle_;
  int mean_handle_;
  int variance_handle_;
  float epsilon_;
};

// CONCATENATION along `axis` (may be negative); the fused activation is not
// kept.
class ConcatenateNode : public Node {
 public:
  ConcatenateNode(Graph* graph, int axis);
  int axis() const { return axis_; }

 private:
  int32_t axis_;
};

// CUMSUM.
class CumsumNode : public Node {
 public:
  CumsumNode(Graph* graph, int exclusive, int reverse);
  bool exclusive() const { return exclusive_ != 0; }
  // The reverse option.
  bool reversible() const { return reverse_ != 0; }

 private:
  uint8_t exclusive_;
  uint8_t reverse_;
};

// GATHER.
class GatherNode : public Node {
 public:
  GatherNode(Graph* graph, int axis, int batch_dims);
  int axis() const { return axis_; }
  int batch_dims() const { return batch_dims_; }

 private:
  int32_t axis_;
  int32_t batch_dims_;
};

// GELU; `approximate` asks for the tanh form.
class GELUNode : public Node {
 public:
  GELUNode(Graph* graph, int approximate);
  bool approximate() const { return approximate_ != 0; }

 private:
  uint8_t approximate_;
};

// LOGICAL_AND, LOGICAL_OR and LOGICAL_NOT.
class LogicalNode : public Node {
 public:
  LogicalNode(Graph* graph, LogicalOperation operation);
  LogicalOperation operation() const { return operation_; }

 private:
  LogicalOperation operation_;
};

// MEAN.
class MeanNode : public Node {
 public:
  MeanNode(Graph* graph, int keep_dims);
  bool keep_dims() const { return keep_dims_ != 0; }

 private:
  uint8_t keep_dims_;
};

// REDUCE_ALL and REDUCE_ANY.
class ReduceNode : public Node {
 public:
  ReduceNode(Graph* graph, ReduceOperation operation, int keep_dims);
  ReduceOperation operation() const { return operation_; }
  bool keep_dims() const { return keep_dims_ != 0; }

 private:
  ReduceOperation operation_;
  uint8_t keep_dims_;
};

// The parametric rectifier (built by hand, no model import): x above
// max_value gives max_value, x below threshold gives (x − threshold) ×
// negative_slope, anything else x.
class ReluNode : public Node {
 public:
  ReluNode(Graph* graph, float threshold, float max_value, float negative_slope);
  float threshold() const { return threshold_; }
  float max_value() const { return max_value_; }
  float negative_slope() const { return negative_slope_; }

 private:
  float threshold_;
  float max_value_;
  float negative_slope_;
};

// RESHAPE; `new_shape` is the model's shape of the first output tensor.
class ReshapeNode : public Node {
 public:
  ReshapeNode(Graph* graph, const std::vector<int>& new_shape);
  const std::vector<int>& new_shape() const { return new_shape_; }

 private:
  std::vector<int> new_shape_;
};

// The two resize kinds share their attributes.
class ResizeNode : public Node {
 public:
  bool align_corners() const { return align_corners_ != 0; }
  bool half_pixel_centers() const { return half_pixel_centers_ != 0; }

 protected:
  ResizeNode(Graph* graph, NodeKind kind, int align_corners, int half_pixel_centers);

 private:
  uint8_t align_corners_;
  uint8_t half_pixel_centers_;
};

// RESIZE_BILINEAR.
class BilinearNode : public ResizeNode {
 public:
  BilinearNode(Graph* graph, int align_corners, int half_pixel_centers);
};

// RESIZE_NEAREST_NEIGHBOR.
class NearestNeighborNode : public ResizeNode {
 public:
  NearestNeighborNode(Graph* graph, int align_corners, int half_pixel_centers);
};

// STRIDED_SLICE: the five bit masks in the model's order, and `offset`.
class StridedSliceNode : public Node {
 public:
  StridedSliceNode(Graph* graph, int begin_mask, int end_mask, int ellipsis_mask,
                   int new_axis_mask, int shrink_axis_mask, int offset);
  int begin_mask() const { return begin_mask_; }
  int end_mask() const { return end_mask_; }
  int ellipsis_mask() const { return ellipsis_mask_; }
  int new_axis_mask() const { return new_axis_mask_; }
  int shrink_axis_mask() const { return shrink_axis_mask_; }
  bool offset() const { return offset_ != 0; }

 private:
  int32_t begin_mask_;
  int32_t end_mask_;
  int32_t ellipsis_mask_;
  int32_t new_axis_mask_;
  int32_t shrink_axis_mask_;
  uint8_t offset_;
};

}  // namespace ml
