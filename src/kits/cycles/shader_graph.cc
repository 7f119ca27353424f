/*
 * Builds shader graphs and keeps their links consistent. A node creates its sockets from its type,
 * the graph takes ownership of the node, and connect() then joins sockets after checking
 * ownership, type and cycles. Each link is stored at both ends, the input's single source and the
 * output's list of targets, and the two must change together.
 */
#include "kits/cycles/shader_graph.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace ccl {
namespace {

bool takes_links(SocketType::Type type) {
  return type == SocketType::FLOAT || type == SocketType::COLOR || type == SocketType::VECTOR ||
         type == SocketType::POINT || type == SocketType::NORMAL || type == SocketType::CLOSURE;
}

void refuse(const ShaderOutput* from, const ShaderInput* to, const char* reason) {
  std::fprintf(stderr, "Cannot connect \"%s\" of \"%s\" to \"%s\" of \"%s\": %s.\n", from->name().c_str(),
               from->parent()->name().c_str(), to->name().c_str(), to->parent()->name().c_str(), reason);
}

}  // namespace

// The sockets keep references into `type` and a pointer to this node, so the type must outlive the
// node and the node must stay at its address.
ShaderNode::ShaderNode(const NodeType* type) : Node(type) {
  for (const SocketType& s : type->inputs) inputs_.push_back(std::make_unique<ShaderInput>(s, this));
  for (const SocketType& s : type->outputs) outputs_.push_back(std::make_unique<ShaderOutput>(s, this));
}

ShaderInput* ShaderNode::input(const std::string& name) const {
  for (const auto& in : inputs_) {
    if (in->name() == name) return in.get();
  }
  return nullptr;
}

ShaderOutput* ShaderNode::output(const std::string& name) const {
  for (const auto& out : outputs_) {
    if (out->name() == name) return out.get();
  }
  return nullptr;
}

// Needs the "output" type to be registered. Adding it here makes it the first entry of nodes_.
ShaderGraph::ShaderGraph() {
  output_ = add(std::make_unique<ShaderNode>(NodeType::find("output")));
  output_->set_name("output");
}

ShaderGraph::~ShaderGraph() = default;

ShaderNode* ShaderGraph::add(std::unique_ptr<ShaderNode> node) {
  if (!node) return nullptr;
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

bool ShaderGraph::owns(const ShaderNode* node) const {
  return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == node; });
}

// Whether `target` is `start` or feeds it through links. An explicit stack
// and visited set: graphs come from scene files of any size.
bool ShaderGraph::reaches_upstream(const ShaderNode* start, const ShaderNode* target) const {
  // If A already feeds B, linking B back to A starts at B, follows its input to A and finds the
  // target. A node linked to itself is found at the first step.
  std::vector<const ShaderNode*> stack{start};
  std::unordered_set<const ShaderNode*> visited{start};
  while (!stack.empty()) {
    const ShaderNode* node = stack.back();
    stack.pop_back();
    if (node == target) return true;
    for (const auto& in : node->inputs()) {
      if (!in->link()) continue;
      const ShaderNode* upstream = in->link()->parent();
      // insert() reports whether the node is new, so one that feeds several others is searched
      // once.
      if (visited.insert(upstream).second) stack.push_back(upstream);
    }
  }
  return false;
}

bool ShaderGraph::connect(ShaderOutput* from, ShaderInput* to) {
  if (!from || !to) {
    std::fprintf(stderr, "Cannot connect a missing socket.\n");
    return false;
  }
  if (!owns(from->parent()) || !owns(to->parent())) {
    refuse(from, to, "the node is not in this graph");
    return false;
  }
  // Both must be closures or neither. Other types may mix, such as a float output into a color
  // input.
  const bool from_closure = from->socket().type == SocketType::CLOSURE;
  const bool to_closure = to->socket().type == SocketType::CLOSURE;
  if (from_closure != to_closure) {
    refuse(from, to, "closure sockets connect only to closure sockets");
    return false;
  }
  if (!takes_links(to->socket().type)) {
    refuse(from, to, "the input takes no links");
    return false;
  }
  // A renderer walks links upstream; a cycle would never end.
  if (reaches_upstream(from->parent(), to->parent())) {
    refuse(from, to, "the link would make a cycle");
    return false;
  }
  // Runs only after every check has passed, so a refused link leaves the old one in place.
  // Removing the old entry also keeps a repeated connection from being listed twice.
  if (ShaderOutput* old = to->link_) {
    old->links_.erase(std::remove(old->links_.begin(), old->links_.end(), to), old->links_.end());
  }
  to->link_ = from;
  from->links_.push_back(to);
  return true;
}

// Decides by type name over all nodes in the graph, including those not linked to the output.
std::set<AttributeStandard> ShaderGraph::needed_attributes() const {
  std::set<AttributeStandard> needed;
  for (const auto& node : nodes_) {
    const std::string& type = node->type()->name;
    if (type == "texture_coordinate") {
      needed.insert(ATTR_STD_GENERATED);
      needed.insert(ATTR_STD_UV);
    } else if (type == "checker_texture" || type == "image_texture" || type == "environment_texture") {
      // A linked vector supplies its own coordinates, so generated ones are not requested for that
      // node.
      const ShaderInput* vector = node->input("vector");
      if (vector && !vector->link()) needed.insert(ATTR_STD_GENERATED);
    }
  }
  return needed;
}

}  // namespace ccl
