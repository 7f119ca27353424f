// The fixed set of shader node types.
#include <memory>

#include "kits/cycles/node_registry.h"
#include "kits/cycles/shader_graph.h"

namespace ccl {
namespace {

// Passes the type on, since ShaderNode has no class of its own per type and builds its sockets
// from the lists given here.
std::unique_ptr<Node> create_shader_node(const NodeType* type) { return std::make_unique<ShaderNode>(type); }

// Unlike its counterpart for scene nodes, this one takes outputs as well and sets the kind to
// SHADER.
void add(std::string name, std::vector<SocketType> inputs, std::vector<SocketType> outputs) {
  NodeType type;
  type.name = std::move(name);
  type.kind = NodeType::SHADER;
  type.create = create_shader_node;
  type.inputs = std::move(inputs);
  type.outputs = std::move(outputs);
  register_node_type(std::move(type));
}

}  // namespace

// Socket names and types are relied on elsewhere: ShaderGraph finds sockets by name and checks
// their types before linking, so renaming one here can change its behaviour.
void register_shader_node_types() {
  using S = SocketType;
  const float3 grey{0.8f, 0.8f, 0.8f};
  auto closure = [](const char* name) { return socket(name, S::CLOSURE); };
  // Shared by the image and environment textures, so both accept the same keywords.
  const auto interpolation =
      enum_socket("interpolation", {{"linear", 0}, {"closest", 1}, {"cubic", 2}, {"smart", 3}}, 0);

  // ShaderGraph's constructor looks this type up by name. It has no outputs, so it can only end a
  // graph.
  add("output",
      {closure("surface"), closure("volume"), socket("displacement", S::VECTOR), socket("normal", S::NORMAL)}, {});
  // Not called "background", because the scene's background node is registered under that name and
  // types are found by name alone.
  add("background_shader", {socket("color", S::COLOR, grey), socket("strength", S::FLOAT, 1.0f)},
      {closure("background")});
  add("emission", {socket("color", S::COLOR, grey), socket("strength", S::FLOAT, 1.0f)}, {closure("emission")});
  add("diffuse_bsdf",
      {socket("color", S::COLOR, grey), socket("roughness", S::FLOAT, 0.0f), socket("normal", S::NORMAL)},
      {closure("bsdf")});
  add("glossy_bsdf",
      {socket("color", S::COLOR, grey), socket("roughness", S::FLOAT, 0.5f),
       enum_socket("distribution", {{"ggx", 0}, {"sharp", 1}, {"beckmann", 2}}, 0), socket("normal", S::NORMAL)},
      {closure("bsdf")});
  add("principled_bsdf",
      {socket("base_color", S::COLOR, grey), socket("metallic", S::FLOAT, 0.0f),
       socket("roughness", S::FLOAT, 0.5f), socket("specular", S::FLOAT, 0.5f),
       socket("emission_color", S::COLOR, float3{1, 1, 1}), socket("emission_strength", S::FLOAT, 0.0f),
       socket("alpha", S::FLOAT, 1.0f), socket("normal", S::NORMAL)},
      {closure("bsdf")});
  // fac is a plain float and can be driven by a non-closure output such as the checker texture's
  // fac, while closure1 and closure2 accept closures only.
  add("mix_closure", {socket("fac", S::FLOAT, 0.5f), closure("closure1"), closure("closure2")},
      {closure("closure")});
  add("add_closure", {closure("closure1"), closure("closure2")}, {closure("closure")});
  add("color", {socket("value", S::COLOR)}, {socket("color", S::COLOR)});
  // The name "vector" matters in the three texture types: needed_attributes() asks for generated
  // coordinates when that input is unlinked.
  add("checker_texture",
      {socket("vector", S::POINT), socket("color1", S::COLOR), socket("color2", S::COLOR),
       socket("scale", S::FLOAT, 1.0f)},
      {socket("color", S::COLOR), socket("fac", S::FLOAT)});
  // The one input is a flag, which takes no links, so this node is always the start of a chain.
  add("texture_coordinate", {socket("from_dupli", S::BOOLEAN, false)},
      {socket("generated", S::POINT), socket("normal", S::NORMAL), socket("uv", S::POINT),
       socket("object", S::POINT), socket("camera", S::POINT), socket("window", S::POINT),
       socket("reflection", S::NORMAL)});
  add("image_texture",
      {socket("filename", S::STRING), interpolation,
       enum_socket("extension", {{"periodic", 0}, {"clip", 1}, {"extend", 2}, {"mirror", 3}}, 0),
       socket("vector", S::POINT)},
      {socket("color", S::COLOR), socket("alpha", S::FLOAT)});
  // Here vector is a VECTOR rather than a POINT; both accept links from any non-closure output.
  add("environment_texture",
      {socket("filename", S::STRING), interpolation,
       enum_socket("projection", {{"equirectangular", 0}, {"mirror_ball", 1}}, 0), socket("vector", S::VECTOR)},
      {socket("color", S::COLOR), socket("alpha", S::FLOAT)});
}

}  // namespace ccl
