#include "veltrix/ml/node/node.h"

#include "veltrix/ml/graph.h"

namespace ml {

Node::Node(Graph* graph, NodeKind kind) : graph_(graph), kind_(kind) {}

Node::Node(Graph* graph, NodeKind kind, const std::vector<int>& shape,
           const std::vector<int>& stride)
    : graph_(graph), kind_(kind), shape_(shape), stride_(stride) {}

Node::~Node() = default;

Tensor* Node::input(size_t i) const { return graph_->tensor(inputs_[i]); }

Tensor* Node::output(size_t i) const { return graph_->tensor(outputs_[i]); }

}  // namespace ml
