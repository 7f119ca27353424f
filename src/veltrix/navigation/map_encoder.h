// The two file forms of a road map: the binary record (one Pickle: payload
// size, node and edge counts, 24-byte node records, 8-byte edge records) and
// a JSON object with the same fields.
#pragma once

#include <memory>
#include <string>

#include "veltrix/navigation/map.h"

namespace veltrix::navigation::map_encoder {

// Decodes the binary form, then builds the index and adjacency lists. Null
// after one ERROR line when a field runs past the payload ("<read
// expression> failed"), when the stored payload size is not the file size
// less 4, or when the map breaks an index invariant (Map::inconsistency).
// A negative count throws std::length_error "vector::reserve". Bytes after
// the last edge inside the payload are ignored.
std::shared_ptr<Map> read_binary(const std::string& bytes);

// Decodes the JSON form ("node_count", "edge_count", "nodes", "edges");
// elements past the counts are ignored. Null after one FATAL line "Failed
// parsing graph for Dijkstra workload: <error>" for malformed text or a
// missing or mistyped member, and after an ERROR line for a map that
// breaks an index invariant. A negative count throws std::length_error.
std::shared_ptr<Map> read_json(const std::string& text);

// The binary form of `map`, header included; read_binary of it gives an
// equal map. Throws std::invalid_argument for a map that breaks an index
// invariant, std::length_error when the record would reach 4 GiB.
std::string write_binary(const std::shared_ptr<Map>& map);

}  // namespace veltrix::navigation::map_encoder
