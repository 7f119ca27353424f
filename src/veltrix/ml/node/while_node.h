// The WHILE node: runs a body graph while a condition graph answers true.
#pragma once

#include "veltrix/ml/node/node.h"

namespace ml {

// WHILE. Inputs are the initial values of the loop variables, outputs their
// final values. Body and condition are graphs of the owning network, kept
// by index.
class WhileNode : public Node {
 public:
  WhileNode(Graph* graph, int body_graph, int cond_graph);
  int body_graph_index() const { return body_graph_; }
  int cond_graph_index() const { return cond_graph_; }
  // The graphs, looked up in the network; an index that names no graph fails
  // the network's check.
  Graph* body_graph() const;
  Graph* cond_graph() const;

  // Exchanges the data of body input i and body output i for every i, so the
  // body's results become the next iteration's inputs without a copy. A body
  // with different numbers of inputs and outputs fails a check, as does a
  // pair the tensors' swap refuses (a pair swapped before it stays swapped).
  void swap_body_tensors();

 private:
  int32_t body_graph_;
  int32_t cond_graph_;
};

}  // namespace ml
