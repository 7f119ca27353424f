/*
 * Plans routes on road maps in stages that share the requests and routes by index. Initialisation
 * loads the maps and creates an empty route for each request; the worker then snaps the end points
 * to nodes and searches the routes in parallel. The output stage walks the predecessors from the
 * stop back to the start and renders one page per route. Initialisation must run first, because
 * the worker takes its count from the routes and only looks maps up. The derived workload at the
 * end supplies nothing but the request table and its name.
 */
#include "veltrix/workload/cpu/navigation_workload.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "base/asset.h"
#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/document/mustache.h"
#include "base/logging.h"
#include "base/scoped_fpcr.h"
#include "veltrix/check_exception.h"
#include "veltrix/navigation/map_encoder.h"

namespace veltrix {

NavigationWorkload::NavigationWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {}

void NavigationWorkload::initialize() {
  // Only the routes are dropped here. A second call rebuilds them from the requests and reuses the
  // maps that are already loaded.
  routes_.clear();
  for (const RouteRequest& request : requests_) {
    auto found = maps_.find(request.map_name);
    if (found == maps_.end()) {
      const std::string path = fmt::format("/workload/cpu/navigation/{}.bin", request.map_name);
      std::shared_ptr<base::Asset> asset =
          base::AssetManager::instance()->find(base::AssetPath(path));
      std::shared_ptr<navigation::Map> map = navigation::map_encoder::read_binary(asset->string());
      // The reader has logged why; there is nothing to search without it.
      if (map == nullptr) throw std::runtime_error(fmt::format("Unable to read road map \"{}\"", path));
      // From here a freshly loaded map and one found earlier take the same path. Of 16 requests
      // naming "waterloo", the first loads the file and the other 15 find its entry.
      found = maps_.emplace(request.map_name, std::move(map)).first;
    }
    // The route is built from a plain pointer while maps_ holds the owning one, so an entry must
    // not leave maps_ while routes_ still refers to its map.
    routes_.emplace_back(found->second.get());
  }
}

void NavigationWorkload::compute_routes(int index) {
  const RouteRequest& request = requests_[index];
  // Each call stores its result in its own element of routes_, so calls for different indices need
  // no lock between them. The vector must not grow while they run, since that would invalidate
  // this reference.
  navigation::Route& route = routes_[index];
  const std::shared_ptr<navigation::Map> map = maps_.at(request.map_name);
  // Both pairs are latitude first, then longitude, the order of the columns in the request table.
  const float start[2] = {request.start_latitude, request.start_longitude};
  const float stop[2] = {request.stop_latitude, request.stop_longitude};
  // Both ends must be stored before the switch: the Dijkstra call is given no node of its own and
  // can learn them only through the route.
  route.start = map->find_node(start);
  route.stop = map->find_node(stop);
  switch (request.algorithm) {
    case 0:
      navigation::delta_stepping(route.start, *map, route);
      break;
    case 1:
      navigation::dijkstra(*map, route);
      break;
    default:
      VELTRIX_CHECK(false);
  }
}

void NavigationWorkload::worker() {
  base::ScopedFpcr restore;
  // The context captures this thread's floating-point settings, so the
  // arena's threads search with the flush-to-zero mode the harness set.
  tbb::task_group_context context(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits |
                                      tbb::task_group_context::fp_settings);
  const int count = static_cast<int>(routes_.size());
  tbb::parallel_for(
      tbb::blocked_range<int>(0, count, 1),
      [this](const tbb::blocked_range<int>& range) {
        for (int i = range.begin(); i != range.end(); ++i) compute_routes(i);
      },
      tbb::auto_partitioner(), context);
}

std::string NavigationWorkload::route_text(const navigation::Route& route) {
  std::vector<std::string> points;
  // The order of these tests matters: the stop is checked against both ends of the states before
  // it is used as an index. A negative stop, or an empty list of states, therefore counts as not
  // reached.
  const bool reached = route.stop >= 0 && route.stop < static_cast<int32_t>(route.states.size()) &&
                       route.states[route.stop].distance != navigation::kUnreached;
  if (reached) {
    const std::vector<navigation::MapNode>& nodes = route.map->nodes();
    // A shortest path visits each node once; the bound guards the walk
    // against a predecessor chain that does not lead to the start.
    for (int32_t node = route.stop; node != route.start && points.size() < nodes.size();
         node = route.states[node].previous) {
      points.push_back(fmt::format("{} {}", nodes[node].latitude_, nodes[node].longitude_));
    }
  }
  std::string text;
  for (auto point = points.rbegin(); point != points.rend(); ++point) text += *point + "\n";
  return text + "stop\n";
}

void NavigationWorkload::write_outputs() {
  std::shared_ptr<base::Asset> asset = base::AssetManager::instance()->find(
      base::AssetPath("/workload/cpu/navigation/route.html.mustache"));
  const std::string page = asset->string();
  for (size_t i = 0; i < routes_.size(); ++i) {
    mustache::HashMap values;
    values.set("route", new mustache::Value<std::string>(route_text(routes_[i])));
    // The index is padded to two digits, so route 3 of the Dijkstra workload goes to
    // "dijkstra-multiple-route-03.html". Opening with trunc replaces the contents left by an
    // earlier run.
    const std::string name = fmt::format("{}-route-{:02}.html", algorithm_name(), i);
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    if (!file) {
      LOG(WARNING) << "Unable to open \"" << name << "\" for writing";
      continue;
    }
    file << mustache::render(page, &values, mustache::Escaping::kHtml);
  }
}

NavigationDijkstraMultipleWorkload::NavigationDijkstraMultipleWorkload(
    int section, const WorkloadOptions* options)
    : NavigationWorkload(section, options) {
  // The table belongs to the base class, so it is assigned in the body and must be filled before
  // initialize() reads it. The last column, 1, selects Dijkstra in compute_routes(). A row's
  // position becomes its route index and output file number: rows 0 to 15 are "waterloo" and 16 to
  // 23 "toronto", so inserting a row renumbers the files after it.
  requests_ = {
      {"waterloo", 43.258133f, -80.78832f, 43.51536f, -80.24134f, 1},
      {"waterloo", 43.281406f, -80.76984f, 43.536766f, -80.42373f, 1},
      {"waterloo", 43.32946f, -80.825806f, 43.684994f, -80.6334f, 1},
      {"waterloo", 43.333927f, -80.48302f, 43.51127f, -80.36052f, 1},
      {"waterloo", 43.35796f, -80.509865f, 43.273262f, -80.234795f, 1},
      {"waterloo", 43.386158f, -80.56272f, 43.56115f, -80.54496f, 1},
      {"waterloo", 43.38975f, -80.84432f, 43.54993f, -80.32556f, 1},
      {"waterloo", 43.400673f, -80.54931f, 43.50943f, -80.333885f, 1},
      {"waterloo", 43.411f, -80.10052f, 43.600582f, -80.46181f, 1},
      {"waterloo", 43.4248f, -80.76821f, 43.621662f, -80.438705f, 1},
      {"waterloo", 43.448933f, -80.151344f, 43.29899f, -80.426384f, 1},
      {"waterloo", 43.515034f, -80.31658f, 43.521404f, -80.59911f, 1},
      {"waterloo", 43.56816f, -80.84369f, 43.251656f, -80.43495f, 1},
      {"waterloo", 43.577763f, -80.53648f, 43.40224f, -80.29502f, 1},
      {"waterloo", 43.603268f, -80.63112f, 43.371315f, -80.45427f, 1},
      {"waterloo", 43.638226f, -80.86538f, 43.31261f, -80.555504f, 1},
      {"toronto", 43.56075f, -79.56457f, 43.768665f, -79.404945f, 1},
      {"toronto", 43.56364f, -79.5165f, 43.76962f, -79.5059f, 1},
      {"toronto", 43.598167f, -79.46242f, 43.72096f, -79.29403f, 1},
      {"toronto", 43.61028f, -79.513824f, 43.626373f, -79.241325f, 1},
      {"toronto", 43.714466f, -79.67601f, 43.55105f, -79.451f, 1},
      {"toronto", 43.781532f, -79.12585f, 43.696243f, -79.55906f, 1},
      {"toronto", 43.85618f, -79.54832f, 43.840187f, -79.2944f, 1},
      {"toronto", 43.881687f, -79.41693f, 43.711857f, -79.38849f, 1},
  };
}

}  // namespace veltrix
