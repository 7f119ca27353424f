// Nodes: one operation of a graph. A node holds its kind, the graph-local
// handles of the tensors it reads and writes, and the model's parameters;
// it has no behaviour of its own: the back ends dispatch on the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node_kind.h"

namespace ml {

class Graph;
class Tensor;
struct QuantizationParameters;

// The base node: kind, inputs, outputs and, for pooling and the layers, the
// filter or window shape and the strides. Subclasses add their attributes
// after these fields; the destructor is the only virtual operation.
class Node {
 public:
  // Per-node state a back end builds while preparing (packed weights,
  // activation set-up) and reads back while executing.
  class NodeExtraInformation {
   public:
    virtual ~NodeExtraInformation() = default;
  };

  // A node of `graph` with empty lists; the graph is not told (see
  // Graph::add_node).
  Node(Graph* graph, NodeKind kind);
  Node(Graph* graph, NodeKind kind, const std::vector<int>& shape,
       const std::vector<int>& stride);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Graph* graph() const { return graph_; }
  const std::string& name() const { return name_; }
  NodeKind kind() const { return kind_; }
  // Input and output tensor handles in the model's order; −1 names an
  // omitted operand. The model import fills them.
  std::vector<int>& inputs() { return inputs_; }
  const std::vector<int>& inputs() const { return inputs_; }
  std::vector<int>& outputs() { return outputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  // Filter or window shape; empty for most kinds.
  const std::vector<int>& shape() const { return shape_; }
  // Strides; the order is the kind's own (see the subclasses).
  const std::vector<int>& stride() const { return stride_; }
  // An int8 table a back end may fill while preparing (entry q + 128 holds
  // the result for input q); empty after import.
  std::vector<int8_t>& lookup_table() { return lookup_table_; }
  const std::vector<int8_t>& lookup_table() const { return lookup_table_; }
  const std::shared_ptr<NodeExtraInformation>& extra_info() const { return extra_info_; }
  void set_extra_info(std::shared_ptr<NodeExtraInformation> info) {
    extra_info_ = std::move(info);
  }

  // The tensor of handle inputs()[i] (outputs()[i]), resolved through the
  // graph. i is not checked: callers check the list sizes first.
  Tensor* input(size_t i) const;
  Tensor* output(size_t i) const;

 private:
  Graph* graph_;
  std::string name_;
  NodeKind kind_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::vector<int> shape_;
  std::vector<int> stride_;
  std::vector<int8_t> lookup_table_;
  std::shared_ptr<NodeExtraInformation> extra_info_;
};

// The checked downcast the back ends use to reach a node's attributes:
// `node` as T, failing a check when it is not a T.
template <typename T>
T* node_as(Node* node) {
  T* cast = dynamic_cast<T*>(node);
  ML_CHECK(cast != nullptr);
  return cast;
}

// Fails a check unless both records are per tensor (one scale, one zero
// point, quantised dimension 0), the input's checked first: the operators
// that build int8 tables from them read entry 0 only.
void check_per_tensor_quantization(const QuantizationParameters& q_param_input,
                                   const QuantizationParameters& q_param_output);

}  // namespace ml
