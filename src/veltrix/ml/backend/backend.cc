#include "veltrix/ml/backend/backend.h"

#include <utility>

#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"

namespace ml {

namespace {

// Runs `step` on every node of `graph` in execution order, computing the
// order first when the graph has none.
template <typename Step>
void for_each_node_in_order(Graph* graph, Step step) {
  graph->ensure_execution_order();
  const auto& nodes = graph->nodes();
  for (int index : graph->execution_order()) step(nodes[index].get());
}

}  // namespace

Backend::Backend(std::shared_ptr<Network> network) : network_(std::move(network)) {}

Backend::~Backend() = default;

void Backend::prepare() {
  for (Graph* graph : network_->graphs())
    for_each_node_in_order(graph, [this](Node* node) { prepare_node(node); });
}

void Backend::execute(void* argument, int graph_index) {
  Graph* graph = network_->graph(graph_index);
  for_each_node_in_order(graph, [this](Node* node) { execute_node(node); });
}

void Backend::prepare_node(Node* node) {}

void Backend::execute_node(Node* node) {}

bool Backend::needs_separate_tensor_memory() { return true; }

}  // namespace ml
