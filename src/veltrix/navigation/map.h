// A road map: a directed graph of geographic points joined by one-way edges
// with integer costs, plus its per-node adjacency lists and nearest-node
// index. Immutable once a reader of map_encoder.h returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/navigation/kd_tree.h"

namespace veltrix::navigation {

// One road point.
struct MapNode {
  int64_t osm_id_ = 0;  // the point's identifier in its source data; carried only
  float latitude_ = 0;   // degrees
  float longitude_ = 0;  // degrees
  int32_t edge_offset_ = 0;  // index of the first outgoing edge
  int32_t edge_count_ = 0;   // consecutive outgoing edges from edge_offset_
};

// One directed connection.
struct MapEdge {
  int32_t in_node_ = 0;  // the node the edge leads to
  int32_t weight_ = 0;   // cost; route distances are sums of weights
};

// Fields are public for the encoder, which fills them and then calls
// build_derived(); everyone else reads them only.
class Map {
 public:
  Map() = default;
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Builds the nearest-node index and the adjacency lists from nodes and
  // edges. Requires is_consistent().
  void build_derived();

  // Why the map breaks an index invariant (edge ranges inside the edge list,
  // targets inside the node list, counts equal to the list sizes, weights
  // not negative), or "" when it holds them all. The searches index with
  // these values unchecked, so no map may reach them without passing this.
  std::string inconsistency() const;

  // The index of the node nearest to `point` (latitude, longitude); -1 for
  // a map without nodes.
  int find_node(const float point[2]) const;

  const std::vector<MapNode>& nodes() const { return nodes_; }
  const std::vector<MapEdge>& edges() const { return edges_; }
  // List i holds copies of node i's outgoing edges, in edge-list order.
  const std::vector<std::vector<MapEdge>>& adjacency() const { return adjacency_; }
  const KdTree& index() const { return *index_; }

  int32_t num_nodes_ = 0;
  int32_t num_edges_ = 0;
  std::vector<MapNode> nodes_;
  std::vector<MapEdge> edges_;

 private:
  std::unique_ptr<KdTree> index_ = std::make_unique<KdTree>();
  std::vector<std::vector<MapEdge>> adjacency_;
};

}  // namespace veltrix::navigation
