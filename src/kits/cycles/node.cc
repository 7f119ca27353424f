/*
 * Keeps a node's socket values in a vector parallel to its type's inputs. Lookups turn a socket
 * name into an index through the type, so that input list must not change while nodes use it.
 */
#include "kits/cycles/node.h"

#include <stdexcept>

namespace ccl {

Node::Node(const NodeType* type) : type_(type) {
  values_.reserve(type->inputs.size());
  for (const SocketType& input : type->inputs) values_.push_back(input.default_value);
}

const SocketValue& Node::value(const std::string& socket) const {
  const int index = type_->input_index(socket);
  if (index < 0) throw std::out_of_range("node type \"" + type_->name + "\" has no socket \"" + socket + "\"");
  return values_[static_cast<size_t>(index)];
}

SocketValue& Node::value(const std::string& socket) {
  return const_cast<SocketValue&>(static_cast<const Node&>(*this).value(socket));
}

void Node::set(const std::string& socket, SocketValue v) {
  SocketValue& target = value(socket);
  // Types must match exactly, without conversion: an int for a float socket throws. Writing
  // through the reference from value() skips this check.
  if (target.index() != v.index()) {
    throw std::invalid_argument("wrong value type for socket \"" + socket + "\" of \"" + type_->name + "\"");
  }
  target = std::move(v);
}

}  // namespace ccl
