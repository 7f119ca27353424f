/*
 * Resolves a branch index on every call through the owning graph's network, so branch graphs may
 * be added after the node.
 */
#include "veltrix/ml/node/if_node.h"

#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"

namespace ml {

IfNode::IfNode(Graph* graph, int then_graph, int else_graph)
    : Node(graph, kNodeIf), then_graph_(then_graph), else_graph_(else_graph) {}

Graph* IfNode::then_graph() const { return graph()->network()->graph(then_graph_); }

Graph* IfNode::else_graph() const { return graph()->network()->graph(else_graph_); }

}  // namespace ml
