/*
 * Stores an operation's kind and parameters, and finds its operand tensors through the owning
 * graph, which must still exist at each lookup.
 */
#include "veltrix/ml/node/node.h"

#include "veltrix/ml/graph.h"
#include "veltrix/ml/tensor.h"

namespace ml {

Node::Node(Graph* graph, NodeKind kind) : graph_(graph), kind_(kind) {}

Node::Node(Graph* graph, NodeKind kind, const std::vector<int>& shape,
           const std::vector<int>& stride)
    : graph_(graph), kind_(kind), shape_(shape), stride_(stride) {}

Node::~Node() = default;

// With inputs {4, −1, 7}, input(2) asks the graph for handle 7, while input(1) passes it −1.
Tensor* Node::input(size_t i) const { return graph_->tensor(inputs_[i]); }

Tensor* Node::output(size_t i) const { return graph_->tensor(outputs_[i]); }

void check_per_tensor_quantization(const QuantizationParameters& q_param_input,
                                   const QuantizationParameters& q_param_output) {
  // The size must be exactly one, so a record with empty lists fails too.
  ML_CHECK(q_param_input.scale.size() == 1);
  ML_CHECK(q_param_input.zero_point.size() == 1);
  ML_CHECK(q_param_input.quantized_dimension == 0);
  ML_CHECK(q_param_output.scale.size() == 1);
  ML_CHECK(q_param_output.zero_point.size() == 1);
  ML_CHECK(q_param_output.quantized_dimension == 0);
}

}  // namespace ml
