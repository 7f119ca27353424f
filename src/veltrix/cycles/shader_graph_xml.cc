/*
 * Turns the children of one element into a shader graph and gives it to a shader. A single pass in
 * document order creates nodes and links them, with a name map private to the graph as the shared
 * state: read_node fills it and read_connect looks names up in it. A "connect" can therefore only
 * refer to nodes that stand before it. The graph is attached to the shader once the pass is over,
 * even when some children were skipped.
 */
#include "veltrix/cycles/shader_graph_xml.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kits/cycles/string_util.h"

namespace veltrix::cycles {
namespace {

using ccl::ShaderNode;

ShaderNode* find_graph_node(const ccl::XMLReader& graph_names, const std::string& name) {
  auto it = graph_names.node_map.find(name);
  if (it == graph_names.node_map.end()) {
    std::fprintf(stderr, "Unknown shader node name \"%s\".\n", name.c_str());
    return nullptr;
  }
  // The map holds general nodes, so the cast yields null for an entry that is not a shader node;
  // callers treat that like an unknown name.
  return dynamic_cast<ShaderNode*>(it->second);
}

// The last socket in the node's order whose name matches ignoring case.
template <class Socket>
Socket* last_matching(const std::vector<std::unique_ptr<Socket>>& sockets, const std::string& name) {
  Socket* found = nullptr;
  for (const auto& s : sockets) {
    if (ccl::string_iequals(s->name(), name)) found = s.get();
  }
  return found;
}

// Each end is a node name and a socket name separated by blanks or tabs, such as "tex Color", so
// neither name can contain a blank. Both ends are looked up before anything is linked, so a bad
// "from" does not hide the message for a bad "to".
void read_connect(ccl::ShaderGraph* graph, const ccl::XMLReader& graph_names, const pugi::xml_node& element) {
  std::vector<std::string> from, to;
  ccl::string_split(from, element.attribute("from").value(), "\t ", true);
  ccl::string_split(to, element.attribute("to").value(), "\t ", true);
  if (from.size() != 2 || to.size() != 2) {
    std::fprintf(stderr, "Invalid from or to value for connect node.\n");
    return;
  }
  ccl::ShaderOutput* output = nullptr;
  if (ShaderNode* node = find_graph_node(graph_names, from[0])) {
    output = last_matching(node->outputs(), from[1]);
    if (!output) std::fprintf(stderr, "Unknown output socket name \"%s\" on \"%s\".\n", from[1].c_str(), from[0].c_str());
  }
  ccl::ShaderInput* input = nullptr;
  if (ShaderNode* node = find_graph_node(graph_names, to[0])) {
    input = last_matching(node->inputs(), to[1]);
    if (!input) std::fprintf(stderr, "Unknown input socket name \"%s\" on \"%s\".\n", to[1].c_str(), to[0].c_str());
  }
  if (output && input) graph->connect(output, input);
}

void read_node(SceneReadState& state, ccl::ShaderGraph* graph, ccl::XMLReader& graph_names,
               const pugi::xml_node& element) {
  const std::string element_name = element.name();
  // The comparison is exact, so only the lower-case spelling is renamed.
  const std::string type_name = element_name == "background" ? "background_shader" : element_name;
  const ccl::NodeType* type = ccl::NodeType::find(type_name);
  if (!type) {
    std::fprintf(stderr, "Unknown shader node \"%s\".\n", element_name.c_str());
    return;
  }
  // The checks on the type come before anything is created, so a rejected element leaves the graph
  // and the name map untouched.
  if (type->kind != ccl::NodeType::SHADER) {
    std::fprintf(stderr, "Node type \"%s\" is not a shader node.\n", type->name.c_str());
    return;
  }
  if (!type->create) {
    std::fprintf(stderr, "Can't create abstract node type \"%s\".\n", type->name.c_str());
    return;
  }
  std::unique_ptr<ccl::Node> created = type->create(type);
  auto* shader_node = dynamic_cast<ShaderNode*>(created.get());
  if (!shader_node) return;  // a shader-kind type always creates a ShaderNode
  // Ownership passes from the general node pointer to the graph; `shader_node` stays usable
  // because the graph now keeps the node alive.
  graph->add(std::unique_ptr<ShaderNode>(static_cast<ShaderNode*>(created.release())));
  // Reading with the graph's own map, not the state's, registers the node's name for later
  // "connect" elements and keeps it out of other graphs.
  ccl::xml_read_node(graph_names, shader_node, element);
  if (type_name == "image_texture" || type_name == "environment_texture") {
    // This is a reference to the node's stored value, so the assignment below changes the node
    // itself. It has to follow xml_read_node, which puts the file's text there.
    std::string& filename = shader_node->get<std::string>("filename");
    filename = state.base.append(filename).value();
  }
}

}  // namespace

void read_shader_graph(SceneReadState& state, ccl::Shader* shader, const pugi::xml_node& element) {
  ccl::xml_read_node(state, shader, element);
  auto graph = std::make_unique<ccl::ShaderGraph>();
  ccl::XMLReader graph_names;
  // The graph brings its output node along, so it is registered by hand for "connect" elements to
  // reach it.
  graph_names.node_map["output"] = graph->output();
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (std::strcmp(child.name(), "connect") == 0) {
      read_connect(graph.get(), graph_names, child);
    } else {
      read_node(state, graph.get(), graph_names, child);
    }
  }
  // The graph moves to the shader here, and the tag comes after it so that the update concerns the
  // new graph.
  shader->set_graph(std::move(graph));
  shader->tag_update(state.scene);
}

}  // namespace veltrix::cycles
