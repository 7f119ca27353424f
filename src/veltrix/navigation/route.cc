#include "veltrix/navigation/route.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "veltrix/check_exception.h"

namespace veltrix::navigation {
namespace {

constexpr int32_t kBucketWidth = 100;

// distance + weight, saturated at kUnreached: such a path is no better than
// none, and the strict comparisons then leave its target alone.
int32_t extend(int32_t distance, int32_t weight) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{distance} + weight, kUnreached));
}

bool inside(const Map& map, int32_t node) { return node >= 0 && node < map.num_nodes_; }

}  // namespace

Route::Route(const Map* map) : map(map), states(map->nodes().size()) {}

void dijkstra(const Map& map, Route& route) {
  const size_t n = map.nodes().size();
  route.states.resize(n);
  if (n == 0) return;
  VELTRIX_CHECK(inside(map, route.start) && inside(map, route.stop));
  for (NodeState& state : route.states) {
    state.distance = kUnreached;
    state.previous = -1;
  }
  route.states[route.start].distance = 0;

  // Every node enters up front, so the search only ever decreases keys.
  FibonacciPriorityQueue queue(n);
  for (size_t i = 0; i < n; ++i)
    route.states[i].handle = queue.insert(route.states[i].distance, static_cast<int>(i));

  const std::vector<MapNode>& nodes = map.nodes();
  const std::vector<MapEdge>& edges = map.edges();
  for (;;) {
    const int u = queue.extract_min();
    if (u == route.stop) break;
    const int32_t du = route.states[u].distance;
    // The rest is unreachable from the start; relaxing from it would only
    // add weights to the unreached mark.
    if (du == kUnreached) break;
    const MapNode& node = nodes[u];
    for (int32_t j = 0; j < node.edge_count_; ++j) {
      const MapEdge& edge = edges[node.edge_offset_ + j];
      const int32_t v = edge.in_node_;
      const int32_t nd = extend(du, edge.weight_);
      if (nd < route.states[v].distance) {
        route.states[v].distance = nd;
        route.states[v].previous = u;
        queue.decrease_key(route.states[v].handle, nd);
      }
    }
    if (queue.empty()) break;
  }
  // The handles point into the queue's pool, which goes now.
  for (NodeState& state : route.states) state.handle = nullptr;
}

void delta_stepping(int start, const Map& map, Route& route) {
  const size_t n = map.nodes().size();
  route.states.resize(n);
  if (n == 0) return;
  VELTRIX_CHECK(inside(map, start));
  for (NodeState& state : route.states) {
    state.distance = kUnreached;
    state.previous = 0;
  }

  std::unordered_map<int32_t, std::vector<int32_t>> buckets(1);
  buckets.max_load_factor(1.0f);
  std::vector<int32_t> removed;
  struct Request {
    int32_t from, distance, to;
  };
  std::vector<Request> requests;

  auto relax = [&](int32_t from, int32_t nd, int32_t v) {
    if (nd < route.states[v].distance) {
      buckets[nd / kBucketWidth].push_back(v);
      route.states[v].distance = nd;
      route.states[v].previous = from;
    }
  };
  const std::vector<std::vector<MapEdge>>& adjacency = map.adjacency();
  // Requests along u's heavy (weight over 100) or light edges, from u's
  // current distance.
  auto request = [&](int32_t u, bool heavy) {
    const int32_t du = route.states[u].distance;
    for (const MapEdge& edge : adjacency[u])
      if ((edge.weight_ > kBucketWidth) == heavy)
        requests.push_back({u, extend(du, edge.weight_), edge.in_node_});
  };
  auto apply = [&] {
    for (const Request& r : requests) relax(r.from, r.distance, r.to);
  };

  relax(start, 0, start);
  std::vector<int32_t> current;
  while (!buckets.empty()) {
    removed.clear();
    int32_t i = buckets.begin()->first;
    for (const auto& [number, list] : buckets) i = std::min(i, number);
    for (;;) {
      std::vector<int32_t>& bucket = buckets[i];
      if (bucket.empty()) break;
      requests.clear();
      // Relaxing may refill bucket i (and rehash the table), so walk a copy.
      current.swap(bucket);
      bucket.clear();
      for (int32_t u : current) {
        request(u, false);
        removed.push_back(u);
      }
      current.clear();
      apply();
    }
    requests.clear();
    for (int32_t u : removed) request(u, true);
    apply();
    buckets.erase(i);
  }
}

}  // namespace veltrix::navigation
