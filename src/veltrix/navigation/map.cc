/*
 * Checks a loaded road map, derives its lookup structures and finds the node nearest to a point.
 * inconsistency() has to pass before build_derived() runs, since the latter slices the edge list
 * by the nodes' offsets without checking them, and find_node() then queries the tree built there.
 */
#include "veltrix/navigation/map.h"

#include <fmt/format.h>

namespace veltrix::navigation {

std::string Map::inconsistency() const {
  if (num_nodes_ < 0 || static_cast<size_t>(num_nodes_) != nodes_.size())
    return fmt::format("node count {} does not match {} nodes", num_nodes_, nodes_.size());
  if (num_edges_ < 0 || static_cast<size_t>(num_edges_) != edges_.size())
    return fmt::format("edge count {} does not match {} edges", num_edges_, edges_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // A range may end exactly at the edge count: offset 3 with 2 edges fits a list of 5, offset 4
    // does not.
    const MapNode& node = nodes_[i];
    // 64-bit sum: offset + count of two large values would wrap in 32 bits.
    if (node.edge_offset_ < 0 || node.edge_count_ < 0 ||
        int64_t{node.edge_offset_} + node.edge_count_ > num_edges_)
      return fmt::format("node {} has edges {}+{} outside the {} edges", i, node.edge_offset_,
                         node.edge_count_, num_edges_);
  }
  for (size_t i = 0; i < edges_.size(); ++i) {
    const MapEdge& edge = edges_[i];
    if (edge.in_node_ < 0 || edge.in_node_ >= num_nodes_)
      return fmt::format("edge {} leads to node {} outside the {} nodes", i, edge.in_node_,
                         num_nodes_);
    if (edge.weight_ < 0) return fmt::format("edge {} has negative weight {}", i, edge.weight_);
  }
  return "";
}

void Map::build_derived() {
  index_ = std::make_unique<KdTree>(2, nodes_);
  adjacency_.assign(nodes_.size(), {});
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const MapNode& node = nodes_[i];
    adjacency_[i].assign(edges_.begin() + node.edge_offset_,
                         edges_.begin() + node.edge_offset_ + node.edge_count_);
  }
}

int Map::find_node(const float point[2]) const {
  const KdTreeNode* node = index_->nearest(point).first;
  // Building the tree reorders its elements, so the stored index, not the position in the tree's
  // array, identifies the map node.
  return node == nullptr ? -1 : node->index;
}

}  // namespace veltrix::navigation
