/*
 * Holds the process-wide table of node types and builds the socket descriptions they consist of.
 * Lookup and public registration first make sure the fixed set is present, then take the
 * registry's mutex and search by name. Returned pointers stay valid as more types are added, which
 * lets nodes keep them. The socket helpers give each socket a default of the right variant
 * alternative, and nodes start from those values.
 */
#include "kits/cycles/node_type.h"

#include <deque>
#include <mutex>

#include "kits/cycles/node_registry.h"

namespace ccl {
namespace {

struct Registry {
  std::mutex mutex;
  // A deque keeps every registered type at a stable address.
  std::deque<NodeType> types;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The caller must hold the registry's mutex, since another thread could be adding to the deque
// during the scan.
const NodeType* find_locked(Registry& r, const std::string& name) {
  for (const NodeType& type : r.types) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

void register_fixed_set() {
  static std::once_flag once;
  // Threads arriving during registration wait until it has finished, so none of them sees a partly
  // filled table. The two functions must not come back through find() or add(), which would enter
  // this same call_once again.
  std::call_once(once, [] {
    register_scene_node_types();
    register_shader_node_types();
  });
}

const SocketType* find_socket(const std::vector<SocketType>& sockets, const std::string& name) {
  for (const SocketType& s : sockets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace

bool SocketType::is_float3() const { return type == COLOR || type == VECTOR || type == POINT || type == NORMAL; }

const SocketType* NodeType::find_input(const std::string& socket) const { return find_socket(inputs, socket); }

const SocketType* NodeType::find_output(const std::string& socket) const { return find_socket(outputs, socket); }

// The position also indexes a node's value list. With duplicate names the first one wins, as in
// find_input().
int NodeType::input_index(const std::string& socket) const {
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].name == socket) return static_cast<int>(i);
  }
  return -1;
}

bool NodeType::is_a(const std::string& type_name) const {
  // The walk starts at the type itself, so a type counts as its own kind, and it ends at a null
  // base.
  for (const NodeType* t = this; t; t = t->base) {
    if (t->name == type_name) return true;
  }
  return false;
}

const NodeType* NodeType::find(const std::string& name) {
  // This has to come before the lock: registration takes the same non-recursive mutex for each
  // type and would deadlock if it were already held.
  register_fixed_set();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return find_locked(r, name);
}

const NodeType* NodeType::add(NodeType type) {
  // The fixed set first, so a caller's type cannot take one of its names.
  register_fixed_set();
  return register_node_type(std::move(type));
}

const NodeType* register_node_type(NodeType type) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The name check and the insertion share one lock, so two threads cannot both add the same name.
  // A duplicate gives null and leaves the first type in place.
  if (find_locked(r, type.name)) return nullptr;
  r.types.push_back(std::move(type));
  return &r.types.back();
}

SocketType socket(std::string name, SocketType::Type type, SocketValue default_value) {
  SocketType s;
  s.name = std::move(name);
  s.type = type;
  // Index 0 is treated as no default given, and a zero or empty value is filled in by socket type.
  // The exact C++ type of each literal matters, because it selects the alternative that Node::set
  // later demands: 0u for UINT, 0 for INT and ENUM.
  if (default_value.index() == 0) {
    switch (type) {
      case SocketType::BOOLEAN: default_value = false; break;
      case SocketType::INT: case SocketType::ENUM: default_value = 0; break;
      case SocketType::UINT: default_value = 0u; break;
      case SocketType::FLOAT: default_value = 0.0f; break;
      case SocketType::COLOR: case SocketType::VECTOR: case SocketType::POINT: case SocketType::NORMAL:
        default_value = float3{};
        break;
      case SocketType::POINT2: default_value = float2{}; break;
      case SocketType::STRING: default_value = std::string(); break;
      case SocketType::TRANSFORM: default_value = transform_identity(); break;
      case SocketType::NODE: default_value = static_cast<Node*>(nullptr); break;
      case SocketType::NODE_ARRAY: default_value = std::vector<Node*>(); break;
      case SocketType::INT_ARRAY: default_value = std::vector<int>(); break;
      case SocketType::FLOAT_ARRAY: default_value = std::vector<float>(); break;
      case SocketType::POINT_ARRAY: default_value = std::vector<float3>(); break;
      // A closure socket has no value to store, so its default stays at index 0.
      case SocketType::CLOSURE: break;
    }
  }
  s.default_value = std::move(default_value);
  return s;
}

SocketType enum_socket(std::string name, std::vector<std::pair<std::string, int>> values, int default_value) {
  // The default is an entry's number, not its position in the list, and it is not checked against
  // the listed values.
  SocketType s = socket(std::move(name), SocketType::ENUM, default_value);
  s.enum_values = std::move(values);
  return s;
}

SocketType node_socket(std::string name, SocketType::Type type, std::vector<std::string> node_types) {
  SocketType s = socket(std::move(name), type);
  s.node_types = std::move(node_types);
  return s;
}

}  // namespace ccl
