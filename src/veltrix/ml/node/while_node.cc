/*
 * Looks up the loop's two graphs by index on each call, and trades tensor data between the body's
 * results and its inputs.
 */
#include "veltrix/ml/node/while_node.h"

#include <vector>

#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/tensor.h"

namespace ml {

WhileNode::WhileNode(Graph* graph, int body_graph, int cond_graph)
    : Node(graph, kNodeWhile), body_graph_(body_graph), cond_graph_(cond_graph) {}

Graph* WhileNode::body_graph() const { return graph()->network()->graph(body_graph_); }

Graph* WhileNode::cond_graph() const { return graph()->network()->graph(cond_graph_); }

void WhileNode::swap_body_tensors() {
  Graph* body = body_graph();
  const std::vector<Tensor*> inputs = body->inputs();
  const std::vector<Tensor*> outputs = body->outputs();
  const size_t num_tensors = inputs.size();
  // Checked before the first swap, so unequal counts leave the body's tensors as they were.
  ML_CHECK(outputs.size() == num_tensors);
  for (size_t i = 0; i < num_tensors; ++i) inputs[i]->swap_data(outputs[i]);
}

}  // namespace ml
