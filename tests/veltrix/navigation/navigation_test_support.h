// Small road maps for the navigation tests, built in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "veltrix/navigation/map.h"

namespace veltrix::navigation::testing_support {

// A map of `coordinates` (latitude, longitude) and directed edges (from, to,
// weight), with each node's edges grouped in edge order and the derived
// structures built. osm ids are 1000 + index.
inline std::shared_ptr<Map> make_map(
    const std::vector<std::pair<float, float>>& coordinates,
    const std::vector<std::tuple<int32_t, int32_t, int32_t>>& edges) {
  auto map = std::make_shared<Map>();
  map->num_nodes_ = static_cast<int32_t>(coordinates.size());
  for (size_t i = 0; i < coordinates.size(); ++i) {
    MapNode node;
    node.osm_id_ = 1000 + static_cast<int64_t>(i);
    node.latitude_ = coordinates[i].first;
    node.longitude_ = coordinates[i].second;
    node.edge_offset_ = static_cast<int32_t>(map->edges_.size());
    for (const auto& [from, to, weight] : edges) {
      if (from != static_cast<int32_t>(i)) continue;
      map->edges_.push_back(MapEdge{to, weight});
      ++node.edge_count_;
    }
    map->nodes_.push_back(node);
  }
  map->num_edges_ = static_cast<int32_t>(map->edges_.size());
  map->build_derived();
  return map;
}

// `nodes` nodes in a small box and about `nodes * degree` random edges with
// weights 1 to `max_weight`; not necessarily connected.
inline std::shared_ptr<Map> random_map(int32_t nodes, int32_t degree, int32_t max_weight,
                                       uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> offset(0.0f, 0.1f);
  std::uniform_int_distribution<int32_t> node(0, nodes - 1);
  std::uniform_int_distribution<int32_t> weight(1, max_weight);
  std::vector<std::pair<float, float>> coordinates;
  for (int32_t i = 0; i < nodes; ++i)
    coordinates.emplace_back(43.4f + offset(random), -80.5f + offset(random));
  std::vector<std::tuple<int32_t, int32_t, int32_t>> edges;
  for (int32_t i = 0; i < nodes * degree; ++i) edges.emplace_back(node(random), node(random), weight(random));
  return make_map(coordinates, edges);
}

}  // namespace veltrix::navigation::testing_support
