// The base of every scene and shader node: a name and one value per input
// socket of the node's type, starting at the sockets' defaults.
#pragma once

#include <string>

#include "kits/cycles/node_type.h"

namespace ccl {

class Node {
 public:
  // A node of `type` (not owned; registered types live for the process).
  explicit Node(const NodeType* type);
  virtual ~Node() = default;

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeType* type() const { return type_; }

  // The node's name; "" until a reader or caller sets one.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // The value of input socket `socket`. An unknown socket is a programming
  // error of the caller and throws std::out_of_range.
  const SocketValue& value(const std::string& socket) const;
  SocketValue& value(const std::string& socket);

  // The value held as T; a socket of another value type throws
  // std::bad_variant_access.
  template <class T>
  const T& get(const std::string& socket) const {
    return std::get<T>(value(socket));
  }
  template <class T>
  T& get(const std::string& socket) {
    return std::get<T>(value(socket));
  }

  // Stores `v` as the socket's value; its type must be the socket's value
  // type (else std::invalid_argument, nothing stored).
  void set(const std::string& socket, SocketValue v);

 private:
  const NodeType* type_;
  std::string name_;
  std::vector<SocketValue> values_;
};

}  // namespace ccl
