// Single-source shortest paths on a road map: Dijkstra's search over a
// Fibonacci heap, ending at the stop, and a bucket search (delta stepping,
// bucket width 100) that settles everything reachable from the start.
#pragma once

#include <cstdint>
#include <vector>

#include "veltrix/navigation/fibonacci_priority_queue.h"
#include "veltrix/navigation/map.h"

namespace veltrix::navigation {

// A node's distance when no path to it is known.
constexpr int32_t kUnreached = 2147483647;

// Per-node search state.
struct NodeState {
  int32_t distance = 0;  // best known distance from the start; kUnreached
  // Predecessor on the best known path. Dijkstra: -1 for none. Bucket
  // search: 0 for none, and the start is its own predecessor.
  int32_t previous = 0;
  FibQueueNode<int, int>* handle = nullptr;  // Dijkstra's heap node
};

// One route request's search state; every search re-initialises it.
struct Route {
  // start = stop = -1; one zeroed state per node of `map`, which must
  // outlive the route.
  explicit Route(const Map* map);

  const Map* map;
  int32_t start = -1;
  int32_t stop = -1;
  std::vector<NodeState> states;
};

// Distances and predecessors from route.start, until route.stop is settled.
// Ends early, leaving the stop unreached, when the nearest unsettled node is
// unreachable. Sums that would pass kUnreached leave their target as it was.
// Nothing but the resize for a map without nodes; a start or stop outside
// the map fails the check.
void dijkstra(const Map& map, Route& route);

// Distances and predecessors from `start` to every reachable node; edges of
// weight up to 100 are relaxed within a bucket, heavier ones once it is
// emptied. Same edges as dijkstra() for a map without nodes, a start outside
// it, and sums past kUnreached.
void delta_stepping(int start, const Map& map, Route& route);

}  // namespace veltrix::navigation
