// The binary and JSON forms of road maps and the checks on what they hold.
#include "veltrix/navigation/map_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "navigation_test_support.h"

namespace veltrix::navigation {
namespace {

using testing_support::make_map;

// Twelve nodes in a line, each with an edge to the next (node 11 has none),
// plus a second edge 0 -> 1 of another weight.
std::shared_ptr<Map> line_map() {
  std::vector<std::pair<float, float>> coordinates;
  // The weight 7 edge heads the list, and make_map keeps list order within a node, so node 0 gets
  // weight 7 before weight 90.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> edges = {{0, 1, 7}};
  for (int32_t i = 0; i < 12; ++i) {
    coordinates.emplace_back(43.0f + 0.01f * i, -80.0f - 0.02f * i);
    if (i < 11) edges.emplace_back(i, i + 1, 90 + i * 3);
  }
  return make_map(coordinates, edges);
}

void expect_equal_maps(const Map& a, const Map& b) {
  // The counts must match first because the loops below index b by the sizes of a.
  ASSERT_EQ(a.num_nodes_, b.num_nodes_);
  ASSERT_EQ(a.num_edges_, b.num_edges_);
  for (size_t i = 0; i < a.nodes().size(); ++i) {
    EXPECT_EQ(a.nodes()[i].osm_id_, b.nodes()[i].osm_id_);
    EXPECT_EQ(a.nodes()[i].latitude_, b.nodes()[i].latitude_);
    EXPECT_EQ(a.nodes()[i].longitude_, b.nodes()[i].longitude_);
    EXPECT_EQ(a.nodes()[i].edge_offset_, b.nodes()[i].edge_offset_);
    EXPECT_EQ(a.nodes()[i].edge_count_, b.nodes()[i].edge_count_);
  }
  for (size_t i = 0; i < a.edges().size(); ++i) {
    EXPECT_EQ(a.edges()[i].in_node_, b.edges()[i].in_node_);
    EXPECT_EQ(a.edges()[i].weight_, b.edges()[i].weight_);
  }
}

// Sets the stored payload size to match the bytes.
void seal(std::string& bytes) {
  // The size field does not count its own four bytes: a 396-byte map stores 392. The string must
  // hold at least four bytes, or the subtraction wraps.
  uint32_t payload = static_cast<uint32_t>(bytes.size() - 4);
  std::memcpy(bytes.data(), &payload, 4);
}

// Returns what the read logged and hands the map, or null, back through out. An exception from the
// read would skip the call that ends the capture.
std::string captured_read(const std::string& bytes, std::shared_ptr<Map>* out) {
  ::testing::internal::CaptureStderr();
  *out = map_encoder::read_binary(bytes);
  return ::testing::internal::GetCapturedStderr();
}

TEST(MapEncoderTest, WriteThenReadIsByteIdenticalAndKeepsEdgeOrder) {
  std::shared_ptr<Map> map = line_map();
  std::string bytes = map_encoder::write_binary(map);
  // A 12-byte header (payload size, node count, edge count), 24 bytes a node and 8 an edge: 12 +
  // 288 + 96 = 396.
  ASSERT_EQ(bytes.size(), 12u + 24u * 12 + 8u * 12);
  uint32_t payload;
  std::memcpy(&payload, bytes.data(), 4);
  EXPECT_EQ(payload, bytes.size() - 4);
  int64_t osm_id;
  std::memcpy(&osm_id, bytes.data() + 12 + 24 * 3, 8);  // little-endian node 3
  EXPECT_EQ(osm_id, 1003);

  std::shared_ptr<Map> read = map_encoder::read_binary(bytes);
  ASSERT_NE(read, nullptr);
  expect_equal_maps(*map, *read);
  EXPECT_EQ(map_encoder::write_binary(read), bytes);
  // Both edges of node 0 to node 1 stay, in file order; the last node has none.
  ASSERT_EQ(read->adjacency()[0].size(), 2u);
  EXPECT_EQ(read->adjacency()[0][0].weight_, 7);
  EXPECT_EQ(read->adjacency()[0][1].weight_, 90);
  EXPECT_TRUE(read->adjacency()[11].empty());
  // The 396 bytes have room for the header, nodes and edges alone, so the adjacency lists and this
  // index must have been rebuilt by the read.
  EXPECT_EQ(read->index().nodes().size(), 12u);

  // Bytes past the last edge inside the payload are ignored.
  std::string padded = bytes + std::string(5, '\x7f');
  // Without a new size the read would refuse the bytes for a payload that does not match the file.
  seal(padded);
  std::shared_ptr<Map> tolerant = map_encoder::read_binary(padded);
  ASSERT_NE(tolerant, nullptr);
  expect_equal_maps(*map, *tolerant);
}

TEST(MapEncoderTest, HeaderOnlyIsAnEmptyMap) {
  // Twelve zero bytes give both counts as 0; seal then sets the payload to 8, the two counts that
  // follow the size field.
  std::string bytes(12, '\0');
  seal(bytes);
  std::shared_ptr<Map> map = map_encoder::read_binary(bytes);
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->nodes().empty());
  EXPECT_TRUE(map->edges().empty());
  EXPECT_TRUE(map->adjacency().empty());
  EXPECT_EQ(map->index().root(), nullptr);
  const float point[2] = {43.0f, -80.0f};
  EXPECT_EQ(map->find_node(point), -1);
}

TEST(MapEncoderTest, TruncationLogsTheFieldThatCrossesTheEnd) {
  const std::string bytes = map_encoder::write_binary(line_map());
  // Node 10 starts at byte 252. Within a node the id starts at 0, latitude at 8, longitude at 12,
  // edge offset at 16 and edge count at 20, so keeping 14 bytes cuts the longitude in half, while
  // 16 leaves nothing of the edge offset.
  const size_t node10 = 12 + 24 * 10;
  struct Case {
    size_t keep;  // bytes kept from the start
    const char* field;
  } const cases[] = {
      {4, "pickle.read_int32(&iterator, &map->num_nodes_)"},
      {10, "pickle.read_int32(&iterator, &map->num_edges_)"},
      {node10 + 5, "pickle.read_int64(&iterator, &node.osm_id_)"},
      {node10 + 8, "pickle.read_float(&iterator, &node.latitude_)"},
      {node10 + 14, "pickle.read_float(&iterator, &node.longitude_)"},
      {node10 + 16, "pickle.read_int32(&iterator, &node.edge_offset_)"},
      {node10 + 23, "pickle.read_int32(&iterator, &node.edge_count_)"},
      {12 + 24 * 12 + 8 * 4 + 2, "pickle.read_int32(&iterator, &edge.in_node_)"},
      {12 + 24 * 12 + 8 * 4 + 4, "pickle.read_int32(&iterator, &edge.weight_)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    std::string cut = bytes.substr(0, c.keep);
    // The shortened bytes get a matching size, so the read passes the size check and fails at the
    // field itself. Keeping 4 bytes gives a payload of 0.
    seal(cut);
    std::shared_ptr<Map> map;
    std::string log = captured_read(cut, &map);
    EXPECT_EQ(map, nullptr);
    EXPECT_NE(log.find(std::string("ERROR")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(c.field) + " failed"), std::string::npos) << log;
  }
}

// Values the searches would index with unchecked, and a size field that
// misaligns every field: each is refused with one ERROR line.
TEST(MapEncoderTest, RefusesMapsThatBreakTheIndexInvariants) {
  const std::string good = map_encoder::write_binary(line_map());
  // Works on a copy, so good stays intact and calls can nest to alter two fields. The length does
  // not change, so the stored size stays right.
  auto put = [](std::string bytes, size_t at, int32_t value) {
    bytes.replace(at, 4, reinterpret_cast<const char*>(&value), 4);
    return bytes;
  };
  // These are bytes 132 and 300. Node 5 has edge offset 6, so a count of 100 runs past the 12
  // edges. In the wrapping case 2147483600 + 100 as a 32-bit sum becomes -2147483596, which would
  // pass a plain upper-bound test.
  const size_t node5 = 12 + 24 * 5, edge0 = 12 + 24 * 12;
  struct Case {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"edge target past the nodes", put(good, edge0 + 8 * 3, 12)},
      {"negative edge target", put(good, edge0, -1)},
      {"negative weight", put(good, edge0 + 4, -5)},
      {"edge range past the edges", put(good, node5 + 20, 100)},
      {"negative edge offset", put(good, node5 + 16, -1)},
      {"offset + count wraps", put(put(good, node5 + 16, 2147483600), node5 + 20, 100)},
      {"payload size short of the file", put(good, 0, static_cast<int32_t>(good.size() - 8))},
      {"payload size past the file", put(good, 0, static_cast<int32_t>(good.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<Map> map;
    std::string log = captured_read(c.bytes, &map);
    EXPECT_EQ(map, nullptr);
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  }
}

TEST(MapEncoderTest, ForgedCountsNeitherReserveHugeListsNorPass) {
  std::string bytes(12, '\0');
  const int32_t huge = 2000000000;
  // Bytes 4 to 7 hold the node count. That many nodes would take 48 GB at 24 bytes each, yet the
  // payload ends after the counts, so the very first id read fails.
  bytes.replace(4, 4, reinterpret_cast<const char*>(&huge), 4);
  seal(bytes);
  std::shared_ptr<Map> map;
  std::string log = captured_read(bytes, &map);
  EXPECT_EQ(map, nullptr);
  EXPECT_NE(log.find("pickle.read_int64(&iterator, &node.osm_id_) failed"), std::string::npos);

  const int32_t negative = -1;
  bytes.replace(4, 4, reinterpret_cast<const char*>(&negative), 4);
  // A negative count ends in an exception, not in null with a log line.
  EXPECT_THROW(map_encoder::read_binary(bytes), std::length_error);
}

TEST(MapEncoderTest, ReadsTheJsonForm) {
  // The third node lacks the required fields, but node_count is 2, so it is not read.
  const std::string text = R"({"node_count": 2, "edge_count": 2,
    "nodes": [{"osm_id": 5000000000, "latitude": 43.5, "longitude": -80.25,
               "edge_offset": 0, "edge_count": 1},
              {"osm_id": 2, "latitude": 43, "longitude": -80,
               "edge_offset": 1, "edge_count": 1},
              {"ignored": true}],
    "edges": [{"in_node": 1, "weight": 150}, {"in_node": 0, "weight": 20}]})";
  std::shared_ptr<Map> map = map_encoder::read_json(text);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->nodes().size(), 2u);
  EXPECT_EQ(map->nodes()[0].osm_id_, 5000000000);
  EXPECT_EQ(map->nodes()[0].latitude_, 43.5f);
  EXPECT_EQ(map->nodes()[1].longitude_, -80.0f);
  EXPECT_EQ(map->adjacency()[0][0].weight_, 150);
  EXPECT_EQ(map->adjacency()[1][0].in_node_, 0);
  const float near_second[2] = {43.01f, -80.01f};
  EXPECT_EQ(map->find_node(near_second), 1);
}

TEST(MapEncoderTest, JsonErrorsLogFatalAndGiveNoMap) {
  // In order: text that breaks off, no node_count, a node without its coordinates, a count given
  // as a string, and a count of 2 over an empty list.
  const char* const cases[] = {
      "{\"node_count\": 1,",
      R"({"edge_count": 0, "nodes": [], "edges": []})",
      R"({"node_count": 1, "edge_count": 0, "nodes": [{"osm_id": 1}], "edges": []})",
      R"({"node_count": "1", "edge_count": 0, "nodes": [], "edges": []})",
      R"({"node_count": 2, "edge_count": 0, "nodes": [], "edges": []})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ::testing::internal::CaptureStderr();
    // The log says FATAL, yet the call must return null instead of ending the process, or the
    // checks below would not run.
    std::shared_ptr<Map> map = map_encoder::read_json(text);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(map, nullptr);
    EXPECT_NE(log.find("FATAL"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed parsing graph for Dijkstra workload: "), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace veltrix::navigation
