// Our two route searches against Boost Graph's dijkstra_shortest_paths on
// the toronto map and the workload's eight toronto routes: Dijkstra to the
// stop against Boost stopped at the stop, the bucket search (which settles
// every reachable node) against Boost over the whole graph. One thread each.
#include <benchmark/benchmark.h>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "bench/reference_ratio.h"
#include "veltrix/navigation/map_encoder.h"
#include "veltrix/navigation/route.h"

namespace {

using veltrix::navigation::Map;
using veltrix::navigation::Route;

// A bundled edge property: the search reads the weight through boost::get with a pointer to this
// member.
struct Edge {
  int weight;
};
using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, Edge>;

struct Setup {
  std::shared_ptr<Map> map;
  std::vector<std::pair<int, int>> routes;  // snapped (start, stop)
  // Vertex numbers are the map's node indices, so the same start and stop serve both libraries.
  Graph graph;
};

// The map and graph are built on the first call and then shared by all four benchmarks for the
// life of the process. Each benchmark calls this before its loop, so loading is not timed.
const Setup& setup() {
  static const Setup* const instance = [] {
    auto* s = new Setup;
    std::ifstream file(VELTRIX_TORONTO_MAP, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    s->map = veltrix::navigation::map_encoder::read_binary(bytes.str());
    if (s->map == nullptr) throw std::runtime_error("no map at " VELTRIX_TORONTO_MAP);
    // The workload's toronto rows.
    const float ends[8][4] = {
        {43.56075f, -79.56457f, 43.768665f, -79.404945f}, {43.56364f, -79.5165f, 43.76962f, -79.5059f},
        {43.598167f, -79.46242f, 43.72096f, -79.29403f},  {43.61028f, -79.513824f, 43.626373f, -79.241325f},
        {43.714466f, -79.67601f, 43.55105f, -79.451f},    {43.781532f, -79.12585f, 43.696243f, -79.55906f},
        {43.85618f, -79.54832f, 43.840187f, -79.2944f},   {43.881687f, -79.41693f, 43.711857f, -79.38849f}};
    // Each row holds two coordinate pairs: e points at the start's and e + 2 at the stop's.
    // find_node turns each pair into a node index.
    for (const auto& e : ends) s->routes.emplace_back(s->map->find_node(e), s->map->find_node(e + 2));
    std::vector<std::pair<int, int>> pairs;
    std::vector<Edge> weights;
    // The edges_are_sorted constructor needs edges grouped by ascending source, which the outer
    // loop over u provides. weights must stay parallel to pairs, entry by entry.
    for (size_t u = 0; u < s->map->nodes().size(); ++u)
      for (const auto& edge : s->map->adjacency()[u]) {
        pairs.emplace_back(static_cast<int>(u), edge.in_node_);
        weights.push_back({edge.weight_});
      }
    s->graph = Graph(boost::edges_are_sorted, pairs.begin(), pairs.end(), weights.begin(),
                     s->map->nodes().size());
    return s;
  }();
  return *instance;
}

// Carries no data; its type alone tells boost_search that the stop was reached, since a visitor
// has no other way to end the search.
struct Reached {};
// Ends Boost's search when the stop is settled, as our Dijkstra does.
struct StopAt : boost::default_dijkstra_visitor {
  int stop;
  template <typename Vertex, typename G>
  void examine_vertex(Vertex u, const G&) {
    // Boost examines a vertex when it leaves the queue. With non-negative weights its distance is
    // final by then, so stopping here does not lose a shorter path.
    if (static_cast<int>(u) == stop) throw Reached{};
  }
};

// A negative stop matches no vertex, so the search covers everything reachable from start and the
// function returns 0. Boost resets both vectors for every vertex at the start of a call, so they
// can be reused between routes, and that reset is part of its time.
int64_t boost_search(const Setup& s, int start, int stop, std::vector<int>& distance,
                     std::vector<Graph::vertex_descriptor>& previous) {
  StopAt visitor;
  visitor.stop = stop;
  try {
    boost::dijkstra_shortest_paths(
        s.graph, start,
        boost::weight_map(boost::get(&Edge::weight, s.graph))
            .distance_map(boost::make_iterator_property_map(distance.begin(), boost::get(boost::vertex_index, s.graph)))
            .predecessor_map(boost::make_iterator_property_map(previous.begin(), boost::get(boost::vertex_index, s.graph)))
            .visitor(visitor));
  } catch (const Reached&) {
  }
  return stop >= 0 ? distance[stop] : 0;
}

void dijkstra_veltrix(benchmark::State& state) {
  const Setup& s = setup();
  // One Route serves every search, so its construction stays out of the timing.
  Route route(s.map.get());
  for (auto _ : state)
    for (const auto& [start, stop] : s.routes) {
      route.start = start;
      route.stop = stop;
      veltrix::navigation::dijkstra(*s.map, route);
      benchmark::DoNotOptimize(route.states[stop].distance);
    }
}

void dijkstra_boost(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<int> distance(s.map->nodes().size());
  std::vector<Graph::vertex_descriptor> previous(s.map->nodes().size());
  // One iteration is all eight routes, here and in the other three benchmarks, so a reported time
  // is the sum of eight searches.
  for (auto _ : state)
    for (const auto& [start, stop] : s.routes)
      benchmark::DoNotOptimize(boost_search(s, start, stop, distance, previous));
}

void buckets_veltrix(benchmark::State& state) {
  const Setup& s = setup();
  Route route(s.map.get());
  for (auto _ : state)
    for (const auto& [start, stop] : s.routes) {
      // The start is an argument here, whereas dijkstra reads start and stop from the route. No
      // stop is passed; it only picks the distance that is read afterwards.
      veltrix::navigation::delta_stepping(start, *s.map, route);
      benchmark::DoNotOptimize(route.states[stop].distance);
    }
}

void buckets_boost(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<int> distance(s.map->nodes().size());
  std::vector<Graph::vertex_descriptor> previous(s.map->nodes().size());
  for (auto _ : state)
    for (const auto& [start, stop] : s.routes)
      benchmark::DoNotOptimize(boost_search(s, start, -1, distance, previous));
}

// The names before the slash pair the searches: toronto_dijkstra ends at the stop on both sides,
// toronto_full does not. Swapping a reference between them would compare unequal work.
BENCHMARK(dijkstra_veltrix)->Name("toronto_dijkstra/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(dijkstra_boost)->Name("toronto_dijkstra/boost")->Unit(benchmark::kMillisecond);
BENCHMARK(buckets_veltrix)->Name("toronto_full/veltrix")->Unit(benchmark::kMillisecond);
BENCHMARK(buckets_boost)->Name("toronto_full/boost")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
