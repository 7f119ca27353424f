// Shader graphs: shader nodes whose output sockets feed input sockets of
// later nodes, ending in one output node.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kits/cycles/attribute.h"
#include "kits/cycles/node.h"

namespace ccl {

class ShaderNode;
class ShaderOutput;

// An input socket of a shader node; its unlinked value is the node's socket
// value.
class ShaderInput {
 public:
  ShaderInput(const SocketType& socket, ShaderNode* parent) : socket_(socket), parent_(parent) {}
  const std::string& name() const { return socket_.name; }
  const SocketType& socket() const { return socket_; }
  ShaderNode* parent() const { return parent_; }
  // The output feeding this input, or null.
  ShaderOutput* link() const { return link_; }

 private:
  friend class ShaderGraph;
  const SocketType& socket_;
  ShaderNode* parent_;
  ShaderOutput* link_ = nullptr;
};

// An output socket of a shader node and the inputs it feeds.
class ShaderOutput {
 public:
  ShaderOutput(const SocketType& socket, ShaderNode* parent) : socket_(socket), parent_(parent) {}
  const std::string& name() const { return socket_.name; }
  const SocketType& socket() const { return socket_; }
  ShaderNode* parent() const { return parent_; }
  const std::vector<ShaderInput*>& links() const { return links_; }

 private:
  friend class ShaderGraph;
  const SocketType& socket_;
  ShaderNode* parent_;
  std::vector<ShaderInput*> links_;
};

// A node of a shader graph: one ShaderInput per input socket and one
// ShaderOutput per output socket of its type, in the type's order.
class ShaderNode : public Node {
 public:
  explicit ShaderNode(const NodeType* type);

  const std::vector<std::unique_ptr<ShaderInput>>& inputs() const { return inputs_; }
  const std::vector<std::unique_ptr<ShaderOutput>>& outputs() const { return outputs_; }

  // The socket of that exact name, or null.
  ShaderInput* input(const std::string& name) const;
  ShaderOutput* output(const std::string& name) const;

 private:
  std::vector<std::unique_ptr<ShaderInput>> inputs_;
  std::vector<std::unique_ptr<ShaderOutput>> outputs_;
};

class ShaderGraph {
 public:
  // A graph holding only its output node (type "output").
  ShaderGraph();
  ~ShaderGraph();

  ShaderGraph(const ShaderGraph&) = delete;
  ShaderGraph& operator=(const ShaderGraph&) = delete;

  ShaderNode* output() const { return output_; }

  // Takes ownership of `node` and returns it; null stays null.
  ShaderNode* add(std::unique_ptr<ShaderNode> node);

  // Every node, the output node first, in the order added.
  const std::vector<std::unique_ptr<ShaderNode>>& nodes() const { return nodes_; }

  // Links `from` to `to`, replacing an earlier link of `to`, and answers
  // true. Refused with one line on stderr and false: a null socket, a socket
  // of a node outside this graph, a closure joined to a non-closure socket,
  // an input that takes no links (text, keyword, flag, integer, matrix,
  // reference and list sockets), and a link that would close a cycle.
  bool connect(ShaderOutput* from, ShaderInput* to);

  // The standard attributes the graph reads from geometry: texture
  // coordinate nodes read generated coordinates and uv, texture nodes with
  // an unlinked "vector" input read generated coordinates.
  std::set<AttributeStandard> needed_attributes() const;

 private:
  bool owns(const ShaderNode* node) const;
  bool reaches_upstream(const ShaderNode* start, const ShaderNode* target) const;

  std::vector<std::unique_ptr<ShaderNode>> nodes_;
  ShaderNode* output_ = nullptr;
};

}  // namespace ccl
