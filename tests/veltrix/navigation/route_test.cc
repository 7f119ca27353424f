// The Fibonacci heap and both route searches, against standard containers.
#include "veltrix/navigation/route.h"

#include <gtest/gtest.h>

#include <functional>
#include <queue>
#include <random>
#include <set>

#include "navigation_test_support.h"
#include "veltrix/check_exception.h"

namespace veltrix::navigation {
namespace {

using testing_support::make_map;
using testing_support::random_map;

TEST(FibonacciPriorityQueueTest, MatchesAMultiset) {
  std::mt19937 random(3);
  const int n = 20000;
  FibonacciPriorityQueue queue(n);
  std::multiset<std::pair<int, int>> reference;
  std::vector<FibQueueNode<int, int>*> handles(n, nullptr);
  std::vector<int> keys(n, 0);
  std::vector<int> queued;  // values still in the queue, any order
  int inserted = 0;
  for (int step = 0; step < 60000; ++step) {
    // Out of ten draws four insert, three decrease and three extract. Once all n values have been
    // inserted, the insert draws fall through to the decrease branch.
    const int op = std::uniform_int_distribution<int>(0, 9)(random);
    if (op < 4 && inserted < n) {
      const int key = std::uniform_int_distribution<int>(0, 1000000)(random);
      handles[inserted] = queue.insert(key, inserted);
      keys[inserted] = key;
      reference.insert({key, inserted});
      queued.push_back(inserted++);
    } else if (op < 7 && !queued.empty()) {
      const size_t at = std::uniform_int_distribution<size_t>(0, queued.size() - 1)(random);
      const int value = queued[at];
      const int key = std::uniform_int_distribution<int>(0, keys[value])(random);
      // The pair is looked up by the old key, so this must run before keys[value] changes.
      reference.erase(reference.find({keys[value], value}));
      reference.insert({key, value});
      keys[value] = key;
      queue.decrease_key(handles[value], key);
    } else if (!queued.empty()) {
      const int value = queue.extract_min();
      // Equal keys may leave in any order, so only the key is compared: with {5, 3} and {5, 8}
      // queued, either 3 or 8 passes. The pair erased is that of the value returned.
      ASSERT_EQ(keys[value], reference.begin()->first) << step;
      reference.erase(reference.find({keys[value], value}));
      // An extracted value leaves the list, so its handle is not passed to decrease_key again.
      queued.erase(std::find(queued.begin(), queued.end(), value));
    }
    ASSERT_EQ(queue.size(), reference.size());
  }
  while (!queue.empty()) {
    const int value = queue.extract_min();
    ASSERT_EQ(keys[value], reference.begin()->first);
    reference.erase(reference.find({keys[value], value}));
  }
  EXPECT_TRUE(reference.empty());
}

TEST(FibonacciPriorityQueueTest, OneElementAndAFullPool) {
  FibonacciPriorityQueue queue(1);
  queue.insert(5, 42);
  // The pool holds one node, and the refused insert must leave the first one in place for the
  // extraction below.
  EXPECT_THROW(queue.insert(6, 43), std::length_error);
  EXPECT_EQ(queue.extract_min(), 42);
  EXPECT_TRUE(queue.empty());
}

// Plain Dijkstra with a binary heap and 64-bit sums.
std::vector<int64_t> reference_distances(const Map& map, int start) {
  std::vector<int64_t> distance(map.nodes().size(), INT64_MAX);
  using Entry = std::pair<int64_t, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  distance[start] = 0;
  queue.push({0, start});
  while (!queue.empty()) {
    auto [d, u] = queue.top();
    queue.pop();
    // The queue cannot lower an entry, so a node is pushed again for each shorter distance. If 7
    // follows 10 for a node, 7 is popped first and the 10 is skipped here.
    if (d != distance[u]) continue;
    for (const MapEdge& edge : map.adjacency()[u])
      if (d + edge.weight_ < distance[edge.in_node_]) {
        distance[edge.in_node_] = d + edge.weight_;
        queue.push({distance[edge.in_node_], edge.in_node_});
      }
  }
  return distance;
}

// Every reached node but the start lies one real edge beyond its
// predecessor.
void expect_consistent_predecessors(const Map& map, const Route& route, int start) {
  for (size_t v = 0; v < route.states.size(); ++v) {
    const NodeState& state = route.states[v];
    // The start has no predecessor edge to check: delta_stepping records the start itself there
    // and dijkstra -1, which would not be a valid index.
    if (state.distance == kUnreached || static_cast<int>(v) == start) continue;
    bool found = false;
    for (const MapEdge& edge : map.adjacency()[state.previous])
      found |= edge.in_node_ == static_cast<int>(v) &&
               route.states[state.previous].distance + edge.weight_ == state.distance;
    EXPECT_TRUE(found) << v;
  }
}

TEST(RouteSearchTest, BothSearchesEqualAPlainDijkstraOnRandomGraphs) {
  // The first graph averages one edge a node, so parts may be out of reach; the last has weights 1
  // and 2 only, which makes many ties and no heavy edges.
  struct Case {
    int32_t nodes, degree, max_weight;
  } const cases[] = {{200, 1, 300}, {500, 3, 150}, {2000, 4, 1000}, {50, 8, 2}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    std::shared_ptr<Map> map = random_map(c.nodes, c.degree, c.max_weight, seed++);
    // One Route serves all searches on the map, so each must clear the states the previous one
    // left.
    Route route(map.get());
    for (int start : {0, c.nodes / 2}) {
      std::vector<int64_t> expected = reference_distances(*map, start);
      delta_stepping(start, *map, route);
      for (int v = 0; v < c.nodes; ++v) {
        const int64_t want = expected[v] == INT64_MAX ? kUnreached : expected[v];
        ASSERT_EQ(route.states[v].distance, want) << v;
      }
      expect_consistent_predecessors(*map, route, start);
      EXPECT_EQ(route.states[start].previous, start);
      // Tries 25 stops, for 200 nodes every eighth from 0 to 192. A case needs at least 25 nodes,
      // or the step is 0 and the loop does not end.
      for (int stop = 0; stop < c.nodes; stop += c.nodes / 25) {
        route.start = start;
        route.stop = stop;
        dijkstra(*map, route);
        const int64_t want = expected[stop] == INT64_MAX ? kUnreached : expected[stop];
        // dijkstra may end once the stop is settled, so only the stop's distance is compared,
        // whereas delta_stepping is checked at every node.
        ASSERT_EQ(route.states[stop].distance, want) << start << " -> " << stop;
        expect_consistent_predecessors(*map, route, start);
        EXPECT_EQ(route.states[start].previous, -1);
      }
    }
  }
}

TEST(RouteSearchTest, StartEqualsStopAndASingleEdge) {
  std::shared_ptr<Map> map = make_map({{0, 0}, {0, 1}, {0, 2}}, {{0, 1, 250}, {1, 2, 5}});
  Route route(map.get());
  EXPECT_EQ(route.start, -1);
  EXPECT_EQ(route.stop, -1);
  ASSERT_EQ(route.states.size(), 3u);
  route.start = route.stop = 1;
  dijkstra(*map, route);
  EXPECT_EQ(route.states[1].distance, 0);
  EXPECT_EQ(route.states[1].previous, -1);
  EXPECT_EQ(route.states[2].distance, kUnreached);  // it stopped at once

  // Node 1 still holds distance 0 from the first search; 250 shows that it was reset.
  route.start = 0;
  route.stop = 1;
  dijkstra(*map, route);
  EXPECT_EQ(route.states[1].distance, 250);
  EXPECT_EQ(route.states[1].previous, 0);
  delta_stepping(0, *map, route);
  EXPECT_EQ(route.states[1].distance, 250);
  EXPECT_EQ(route.states[2].distance, 255);
  EXPECT_EQ(route.states[2].previous, 1);
}

// Two equally short paths to node 1; which predecessor wins shows whether the
// direct edge was relaxed with the light edges (weight 100) or after the
// bucket emptied (weight 101).
TEST(RouteSearchTest, WeightOneHundredIsLightAndOneHundredOneHeavy) {
  struct Case {
    int32_t direct, first_leg, second_leg, predecessor;
  } const cases[] = {{100, 50, 50, 0}, {101, 51, 50, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direct);
    std::shared_ptr<Map> map =
        make_map({{0, 0}, {0, 1}, {0, 2}}, {{0, 1, c.direct}, {0, 2, c.first_leg}, {2, 1, c.second_leg}});
    Route route(map.get());
    // At 100 the direct edge sets node 1 first, and 50 + 50 through node 2 is no improvement, so 0
    // stays. At 101 the path 51 + 50 comes first and the direct edge only ties, so 2 stays. Both
    // need a distance to be replaced only by a smaller one.
    delta_stepping(0, *map, route);
    EXPECT_EQ(route.states[1].distance, c.direct);
    EXPECT_EQ(route.states[1].previous, c.predecessor);
  }
}

TEST(RouteSearchTest, UnreachableStopsAndHugeSumsEndWithoutOverflow) {
  // Node 2 is out of reach; node 3 only through a sum past the 32-bit range.
  std::shared_ptr<Map> map = make_map({{0, 0}, {0, 1}, {0, 2}, {0, 3}},
                                      {{0, 1, 2147483000}, {1, 3, 1000}, {2, 0, 1}});
  Route route(map.get());
  route.start = 0;
  for (int stop : {2, 3}) {
    route.stop = stop;
    // Node 3 would lie at 2147483000 + 1000 = 2147484000, 353 above the largest 32-bit value, so
    // it must stay unreached rather than wrap to a negative distance.
    dijkstra(*map, route);
    EXPECT_EQ(route.states[stop].distance, kUnreached) << stop;
    EXPECT_EQ(route.states[1].distance, 2147483000);
  }
  delta_stepping(0, *map, route);
  EXPECT_EQ(route.states[1].distance, 2147483000);
  EXPECT_EQ(route.states[2].distance, kUnreached);
  EXPECT_EQ(route.states[3].distance, kUnreached);

  // Nodes run from 0 to 3, so 4 is the first stop out of range.
  route.stop = 4;
  EXPECT_THROW(dijkstra(*map, route), CheckException);
  EXPECT_THROW(delta_stepping(-1, *map, route), CheckException);
}

}  // namespace
}  // namespace veltrix::navigation
