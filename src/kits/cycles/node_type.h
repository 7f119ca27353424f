// Reflection of the kit's nodes: every node type names its input and output
// sockets with their value types and defaults, so scene readers can fill any
// node from text without knowing its class.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kits/cycles/math_types.h"
#include "kits/cycles/transform.h"

namespace ccl {

class Node;
struct NodeType;

// The value of one socket. Colours, vectors, points and normals are float3;
// enums are int; closures carry no value (monostate).
using SocketValue = std::variant<std::monostate, bool, int, unsigned, float, float2, float3, std::string, Transform,
                                 Node*, std::vector<Node*>, std::vector<int>, std::vector<float>,
                                 std::vector<float3>>;

struct SocketType {
  enum Type {
    BOOLEAN,
    INT,
    UINT,
    FLOAT,
    COLOR,
    VECTOR,
    POINT,
    NORMAL,
    POINT2,
    STRING,
    ENUM,
    TRANSFORM,
    NODE,
    NODE_ARRAY,
    INT_ARRAY,
    FLOAT_ARRAY,
    POINT_ARRAY,
    CLOSURE,
  };

  std::string name;
  Type type = FLOAT;
  SocketValue default_value;
  // ENUM only: keyword and value pairs.
  std::vector<std::pair<std::string, int>> enum_values;
  // NODE and NODE_ARRAY only: the node type names a reference may point to
  // (a type also matches its derived types through NodeType::base).
  std::vector<std::string> node_types;

  // True for the float3-valued kinds (COLOR, VECTOR, POINT, NORMAL).
  bool is_float3() const;
};

struct NodeType {
  enum Kind { NONE = 0, SHADER = 1 };
  using CreateFunction = std::unique_ptr<Node> (*)(const NodeType*);

  std::string name;
  Kind kind = NONE;
  // Null for an abstract type, which readers refuse to create.
  CreateFunction create = nullptr;
  // The type this one extends, or null; for socket-type checks of references.
  const NodeType* base = nullptr;
  std::vector<SocketType> inputs;
  std::vector<SocketType> outputs;

  // The input or output socket of that exact name, or null.
  const SocketType* find_input(const std::string& socket) const;
  const SocketType* find_output(const std::string& socket) const;
  // Index of the input of that exact name; -1 when there is none.
  int input_index(const std::string& socket) const;

  // True when this type is `type_name` or derives from it.
  bool is_a(const std::string& type_name) const;

  // The registered type of that exact (case-sensitive) name, or null. The
  // kit's fixed node set is registered on the first call.
  static const NodeType* find(const std::string& name);

  // Registers a new type and returns it; stable address. A name that is
  // taken already keeps its first type, and null is returned.
  static const NodeType* add(NodeType type);
};

// Builders for the type tables of the fixed node set.
SocketType socket(std::string name, SocketType::Type type, SocketValue default_value = {});
SocketType enum_socket(std::string name, std::vector<std::pair<std::string, int>> values, int default_value);
SocketType node_socket(std::string name, SocketType::Type type, std::vector<std::string> node_types);

}  // namespace ccl
