/*
 * Fills a node from the attributes of one XML element, driven by the input sockets its type
 * declares. Each attribute found is converted according to the socket's type and set on the node
 * under the socket's name. References to other nodes go through the reader's name map, which gains
 * an entry as each named node is finished. Elements must therefore be read in dependency order,
 * referenced nodes before those that refer to them.
 */
#include "kits/cycles/xml_reader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kits/cycles/string_util.h"

namespace ccl {
namespace {

std::vector<std::string> tokens_of(const char* text) {
  std::vector<std::string> tokens;
  string_split(tokens, text, "\t ", true);
  return tokens;
}

float3 float3_of(const std::vector<float>& v, size_t i) { return {v[i], v[i + 1], v[i + 2]}; }

void read_node_reference(XMLReader& reader, Node* node, const SocketType& socket, const char* text) {
  std::vector<Node*> found;
  for (const std::string& name : tokens_of(text)) {
    auto it = reader.node_map.find(name);
    Node* target = it == reader.node_map.end() ? nullptr : it->second;
    // An empty node_types list accepts a node of any type; otherwise one matching type is enough.
    const bool type_fits =
        target && (socket.node_types.empty() ||
                   std::any_of(socket.node_types.begin(), socket.node_types.end(),
                               [&](const std::string& t) { return target->type()->is_a(t); }));
    if (!type_fits) {
      std::fprintf(stderr, "Unknown node \"%s\" for attribute \"%s\".\n", name.c_str(), socket.name.c_str());
      continue;
    }
    found.push_back(target);
  }
  // A single reference takes the first name that resolves and keeps its old value if none does. An
  // array is set even when nothing resolved, so it can become empty.
  if (socket.type == SocketType::NODE) {
    if (!found.empty()) node->set(socket.name, found.front());
  } else {
    node->set(socket.name, std::move(found));
  }
}

void read_socket(XMLReader& reader, Node* node, const SocketType& socket, const char* text) {
  switch (socket.type) {
    case SocketType::BOOLEAN:
      node->set(socket.name, string_iequals(text, "true") || string_iequals(text, "1"));
      break;
    case SocketType::INT:
      node->set(socket.name, xml_read_int(text));
      break;
    case SocketType::UINT:
      // The clamp must come before the cast, or "-1" would turn into 4294967295. Since the text
      // passes through int, values above 2147483647 are limited to that.
      node->set(socket.name, static_cast<unsigned>(std::max(0, xml_read_int(text))));
      break;
    case SocketType::FLOAT:
      node->set(socket.name, xml_read_float(text));
      break;
    case SocketType::COLOR:
    case SocketType::VECTOR:
    case SocketType::POINT:
    case SocketType::NORMAL: {
      const std::vector<float> v = xml_read_float_list(text);
      if (v.size() == 3) node->set(socket.name, float3_of(v, 0));
      break;
    }
    case SocketType::POINT2: {
      const std::vector<float> v = xml_read_float_list(text);
      if (v.size() == 2) node->set(socket.name, float2{v[0], v[1]});
      break;
    }
    case SocketType::TRANSFORM: {
      const std::vector<float> v = xml_read_float_list(text);
      if (v.size() == 12) {
        // Numbers run row by row, so v[3], v[7] and v[11] are the translation.
        node->set(socket.name, Transform{{v[0], v[1], v[2], v[3]}, {v[4], v[5], v[6], v[7]}, {v[8], v[9], v[10], v[11]}});
      }
      break;
    }
    case SocketType::STRING:
      node->set(socket.name, std::string(text));
      break;
    case SocketType::ENUM: {
      const auto& values = socket.enum_values;
      auto it = std::find_if(values.begin(), values.end(), [&](const auto& e) { return string_iequals(e.first, text); });
      if (it == values.end()) {
        std::fprintf(stderr, "Unknown value \"%s\" for attribute \"%s\" of \"%s\".\n", text, socket.name.c_str(),
                     node->name().c_str());
      } else {
        node->set(socket.name, it->second);
      }
      break;
    }
    case SocketType::NODE:
    case SocketType::NODE_ARRAY:
      read_node_reference(reader, node, socket, text);
      break;
    case SocketType::INT_ARRAY:
      node->set(socket.name, xml_read_int_list(text));
      break;
    case SocketType::FLOAT_ARRAY:
      node->set(socket.name, xml_read_float_list(text));
      break;
    case SocketType::POINT_ARRAY: {
      const std::vector<float> v = xml_read_float_list(text);
      std::vector<float3> points;
      points.reserve(v.size() / 3);
      // Testing i + 3 <= size, not i <= size - 3, keeps the unsigned arithmetic from wrapping on
      // lists shorter than three. Seven numbers give points at i = 0 and 3, and the seventh is
      // dropped.
      for (size_t i = 0; i + 3 <= v.size(); i += 3) points.push_back(float3_of(v, i));
      node->set(socket.name, std::move(points));
      break;
    }
    case SocketType::CLOSURE:
      break;
  }
}

}  // namespace

int xml_read_int(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  // strtol saturates at the limits of long, which may be wider than int, so the clamp runs before
  // narrowing. Trailing text is ignored: "12abc" gives 12.
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// strtod follows the C locale's decimal separator, so "0.5" reads as 0 under a locale that uses a
// comma.
float xml_read_float(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

std::vector<int> xml_read_int_list(const char* text) {
  std::vector<int> values;
  for (const std::string& token : tokens_of(text)) values.push_back(xml_read_int(token.c_str()));
  return values;
}

std::vector<float> xml_read_float_list(const char* text) {
  std::vector<float> values;
  for (const std::string& token : tokens_of(text)) values.push_back(xml_read_float(token.c_str()));
  return values;
}

void xml_read_node(XMLReader& reader, Node* node, const pugi::xml_node& xml_node) {
  // The name is set before the sockets so that an enum message can report it.
  if (pugi::xml_attribute name = xml_node.attribute("name")) node->set_name(name.value());
  for (const SocketType& socket : node->type()->inputs) {
    if (socket.type == SocketType::CLOSURE) continue;
    pugi::xml_attribute attribute = xml_node.attribute(socket.name.c_str());
    if (!attribute) continue;
    read_socket(reader, node, socket, attribute.value());
  }
  // Registration comes last, so a node that refers to its own name finds an earlier node of that
  // name or none. The map stores the bare pointer, so the node must outlive later lookups.
  if (!node->name().empty()) reader.node_map[node->name()] = node;
}

}  // namespace ccl
