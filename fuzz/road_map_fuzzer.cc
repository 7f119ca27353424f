// Road maps as the navigation workload reads them: the first input byte
// picks the binary form (even) or the JSON form (odd), the rest is the
// file. A map a reader accepts is searched from its first node to its last
// and nearest to a point, and its binary form must read back to the same
// lists.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "veltrix/navigation/map.h"
#include "veltrix/navigation/map_encoder.h"
#include "veltrix/navigation/route.h"

namespace {

namespace nav = veltrix::navigation;

bool same_lists(const nav::Map& a, const nav::Map& b) {
  if (a.nodes().size() != b.nodes().size() || a.edges().size() != b.edges().size()) return false;
  for (size_t i = 0; i < a.edges().size(); ++i)
    if (a.edges()[i].in_node_ != b.edges()[i].in_node_ ||
        a.edges()[i].weight_ != b.edges()[i].weight_)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool json = data[0] % 2 == 1;
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  std::shared_ptr<nav::Map> map;
  fuzz::refusing([&] {
    try {
      map = json ? nav::map_encoder::read_json(file) : nav::map_encoder::read_binary(file);
    } catch (const std::length_error&) {
      // Both readers document it for a negative count.
    }
  });
  if (!map) return 0;
  const float point[2] = {0.5f, -0.5f};
  map->find_node(point);
  if (!map->nodes().empty()) {
    nav::Route route(map.get());
    route.start = 0;
    route.stop = static_cast<int32_t>(map->nodes().size() - 1);
    nav::dijkstra(*map, route);
    nav::delta_stepping(0, *map, route);
  }
  const std::shared_ptr<nav::Map> again =
      nav::map_encoder::read_binary(nav::map_encoder::write_binary(map));
  if (!again || !same_lists(*map, *again)) __builtin_trap();
  return 0;
}
