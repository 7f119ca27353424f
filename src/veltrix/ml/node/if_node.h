// The IF node: runs one of two graphs of the same network.
#pragma once

#include "veltrix/ml/node/node.h"

namespace ml {

// IF. Input 0 is the condition, the further inputs are passed to the branch;
// the outputs are the branch's results. The branches are graphs of the
// owning network, kept by index.
class IfNode : public Node {
 public:
  IfNode(Graph* graph, int then_graph, int else_graph);
  int then_graph_index() const { return then_graph_; }
  int else_graph_index() const { return else_graph_; }
  // The branch graphs, looked up in the network; an index that names no
  // graph fails the network's check.
  Graph* then_graph() const;
  Graph* else_graph() const;

 private:
  int32_t then_graph_;
  int32_t else_graph_;
};

}  // namespace ml
