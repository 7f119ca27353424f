/*
 * Converts road maps between memory and two stored forms, a packed binary record and JSON text.
 * Both readers take the two counts first, let them drive the loops that fill the lists, and end in
 * finish(), which rejects inconsistent maps and builds the derived structures. The writer applies
 * the same consistency check before it emits anything. Binary fields carry no names, so
 * read_binary() and write_binary() must keep the same order and widths.
 */
#include "veltrix/navigation/map_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "base/json.h"
#include "base/logging.h"
#include "base/pickle.h"

namespace veltrix::navigation::map_encoder {
namespace {

// Packed sizes: 8 bytes of identifier plus four 4-byte fields for a node, two 4-byte fields for an
// edge. They bound the reservations and must follow any change to the records.
constexpr size_t kNodeRecordSize = 24;
constexpr size_t kEdgeRecordSize = 8;

// Reserves room for `count` elements, but never more than the input could
// hold: a forged count must not reserve memory the bytes cannot back. A
// negative count still throws std::length_error as reserve() does.
template <typename T>
void reserve_bounded(std::vector<T>& list, int32_t count, size_t most) {
  // The cast turns a negative count into a value near the top of size_t, beyond what a vector can
  // hold, so this call throws and the capped reservation below is not reached.
  if (count < 0) list.reserve(static_cast<size_t>(count));
  list.reserve(std::min(static_cast<size_t>(count), most));
}

// Null after logging why, for a map whose index values the searches could
// not trust; otherwise the map with its index and adjacency built.
std::shared_ptr<Map> finish(std::shared_ptr<Map> map) {
  std::string why = map->inconsistency();
  if (!why.empty()) {
    LOG(ERROR) << "Refusing road map: " << why;
    return nullptr;
  }
  // Slicing the edge list is valid only after the check above has accepted the offsets and counts.
  map->build_derived();
  return map;
}

}  // namespace

// Returns from the enclosing function, so it fits only where nullptr is a valid result. The logged
// text is the expression's own source, which means renaming a variable in a call also changes the
// message.
#define READ_OR_FAIL(expression)             \
  do {                                       \
    if (!(expression)) {                     \
      LOG(ERROR) << #expression " failed";   \
      return nullptr;                        \
    }                                        \
  } while (0)

std::shared_ptr<Map> read_binary(const std::string& bytes) {
  auto map = std::make_shared<Map>();
  // The size is narrowed to int for the Pickle below; 0x7fffffff is the largest value that
  // survives the cast.
  if (bytes.size() > 0x7fffffffu) {
    LOG(ERROR) << "Refusing road map: " << bytes.size() << " bytes is too large";
    return nullptr;
  }
  base::Pickle pickle(bytes.data(), static_cast<int>(bytes.size()));
  // The view takes whatever precedes the stored payload as header; only a
  // 4-byte header lines the fields up as they were written.
  if (bytes.size() < 4 || pickle.header_size() != 4) {
    LOG(ERROR) << "Refusing road map: payload size " << pickle.payload_size()
               << " does not match " << bytes.size() << " bytes less 4";
    return nullptr;
  }
  const char* iterator = nullptr;
  READ_OR_FAIL(pickle.read_int32(&iterator, &map->num_nodes_));
  READ_OR_FAIL(pickle.read_int32(&iterator, &map->num_edges_));
  // Both counts have been read by now, so the payload holds at least their 8 bytes and the
  // subtraction cannot wrap.
  const size_t payload = pickle.payload_size() - 8;
  reserve_bounded(map->nodes_, map->num_nodes_, payload / kNodeRecordSize);
  for (int32_t i = 0; i < map->num_nodes_; ++i) {
    MapNode node;
    READ_OR_FAIL(pickle.read_int64(&iterator, &node.osm_id_));
    READ_OR_FAIL(pickle.read_float(&iterator, &node.latitude_));
    READ_OR_FAIL(pickle.read_float(&iterator, &node.longitude_));
    READ_OR_FAIL(pickle.read_int32(&iterator, &node.edge_offset_));
    READ_OR_FAIL(pickle.read_int32(&iterator, &node.edge_count_));
    map->nodes_.push_back(node);
  }
  // The bound still includes the bytes used by the nodes, so it is a loose ceiling; it affects
  // reserved capacity, not how many edges are read.
  reserve_bounded(map->edges_, map->num_edges_, payload / kEdgeRecordSize);
  for (int32_t i = 0; i < map->num_edges_; ++i) {
    MapEdge edge;
    READ_OR_FAIL(pickle.read_int32(&iterator, &edge.in_node_));
    READ_OR_FAIL(pickle.read_int32(&iterator, &edge.weight_));
    map->edges_.push_back(edge);
  }
  return finish(std::move(map));
}

#undef READ_OR_FAIL

std::shared_ptr<Map> read_json(const std::string& text) {
  auto map = std::make_shared<Map>();
  try {
    json::Value root = json::parse(text);
    map->num_nodes_ = root["node_count"].get<int>();
    map->num_edges_ = root["edge_count"].get<int>();
    json::Value nodes = root["nodes"];
    reserve_bounded(map->nodes_, map->num_nodes_, nodes.size());
    for (int32_t i = 0; i < map->num_nodes_; ++i) {
      json::Value element = nodes[static_cast<size_t>(i)];
      MapNode node;
      node.osm_id_ = element["osm_id"].get<long>();
      node.latitude_ = element["latitude"].get<float>();
      node.longitude_ = element["longitude"].get<float>();
      node.edge_offset_ = element["edge_offset"].get<int>();
      node.edge_count_ = element["edge_count"].get<int>();
      map->nodes_.push_back(node);
    }
    json::Value edges = root["edges"];
    reserve_bounded(map->edges_, map->num_edges_, edges.size());
    for (int32_t i = 0; i < map->num_edges_; ++i) {
      json::Value element = edges[static_cast<size_t>(i)];
      MapEdge edge;
      edge.in_node_ = element["in_node"].get<int>();
      edge.weight_ = element["weight"].get<int>();
      map->edges_.push_back(edge);
    }
  } catch (const std::length_error&) {
    throw;
  } catch (const std::runtime_error& error) {
    LOG(FATAL) << "Failed parsing graph for Dijkstra workload: " << error.what();
    return nullptr;
  }
  return finish(std::move(map));
}

// A map of 2 nodes and 3 edges takes 4 + 8 + 2 * 24 + 3 * 8 = 84 bytes, of which the first 4 are
// the header.
std::string write_binary(const std::shared_ptr<Map>& map) {
  // The counts drive the loops below; they must match the lists.
  std::string why = map->inconsistency();
  if (!why.empty()) throw std::invalid_argument("Cannot write road map: " + why);
  base::Pickle pickle;
  // The first write that fails clears this flag; short-circuiting then skips the remaining writes
  // and ends both loops, so one test after them covers the whole record.
  bool written = pickle.write_int32(map->num_nodes_) && pickle.write_int32(map->num_edges_);
  for (int32_t i = 0; written && i < map->num_nodes_; ++i) {
    const MapNode& node = map->nodes_[i];
    written = pickle.write_int64(node.osm_id_) && pickle.write_float(node.latitude_) &&
              pickle.write_float(node.longitude_) && pickle.write_int32(node.edge_offset_) &&
              pickle.write_int32(node.edge_count_);
  }
  for (int32_t i = 0; written && i < map->num_edges_; ++i) {
    const MapEdge& edge = map->edges_[i];
    written = pickle.write_int32(edge.in_node_) && pickle.write_int32(edge.weight_);
  }
  if (!written) throw std::length_error("Road map too large for one record");
  // The explicit length matters because the record contains zero bytes, at which a plain C string
  // would end.
  return std::string(pickle.data(), pickle.size());
}

}  // namespace veltrix::navigation::map_encoder
