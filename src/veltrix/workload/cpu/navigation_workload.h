// Workload 102: route planning on road maps. Initialisation loads every map
// the route table names once; each timed iteration snaps each route's ends
// to map nodes and searches a shortest path, routes in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "veltrix/navigation/map.h"
#include "veltrix/navigation/route.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

// One row of a route table.
struct RouteRequest {
  std::string map_name;  // the asset "/workload/cpu/navigation/<name>.bin"
  float start_latitude, start_longitude;
  float stop_latitude, stop_longitude;
  int32_t algorithm;  // 0: bucket search, 1: Dijkstra; others fail the check
};

class NavigationWorkload : public TBBWorkload {
 public:
  int id() const override { return 102; }
  int unit() const override { return 26; }  // routes

  // Loads each named map once (AssetManager's "Unable to find asset"
  // std::runtime_error for a missing one; a std::runtime_error naming the
  // map when it is refused) and creates one route per request.
  void initialize() override;
  // Every search re-initialises its own state.
  void reset() override {}
  // Computes every route with the caller's floating-point settings. A
  // request with an unknown algorithm fails the check "false".
  void worker() override;
  // The number of routes.
  uint64_t work() const override { return routes_.size(); }
  // Renders route i into "<algorithm_name>-route-<ii>.html" in the current
  // directory with the template asset; the route text lists the nodes after
  // the start up to the stop as "<lat> <lon>" lines in shortest float form,
  // then "stop". An unreached stop lists no nodes. A file that cannot be
  // opened is skipped with a WARNING.
  void write_outputs() override;

  // Output file names start with this.
  virtual std::string algorithm_name() const = 0;

  // The route text of `route` as write_outputs() renders it.
  static std::string route_text(const navigation::Route& route);

  const std::vector<RouteRequest>& requests() const { return requests_; }
  const std::vector<navigation::Route>& routes() const { return routes_; }
  size_t map_count() const { return maps_.size(); }

 protected:
  NavigationWorkload(int section, const WorkloadOptions* options);

  std::vector<RouteRequest> requests_;

 private:
  void compute_routes(int index);

  std::unordered_map<std::string, std::shared_ptr<navigation::Map>> maps_;
  std::vector<navigation::Route> routes_;
};

// The catalogue's navigation workload: 24 Dijkstra routes, 16 on "waterloo"
// then 8 on "toronto".
class NavigationDijkstraMultipleWorkload : public NavigationWorkload {
 public:
  NavigationDijkstraMultipleWorkload(int section, const WorkloadOptions* options);
  std::string algorithm_name() const override { return "dijkstra-multiple"; }
};

}  // namespace veltrix
