/*
 * Ties a shader node to the graph it owns and flags it for recompilation; tag_update() with a null
 * scene marks only the shader.
 */
#include "kits/cycles/shader.h"

#include "kits/cycles/scene.h"

namespace ccl {

Shader::Shader() : Node(node_type()) {}

Shader::~Shader() = default;

const NodeType* Shader::node_type() { return NodeType::find("shader"); }

void Shader::set_graph(std::unique_ptr<ShaderGraph> graph) { graph_ = std::move(graph); }

void Shader::tag_update(Scene* scene) {
  need_update_ = true;
  if (scene) scene->shaders_need_update = true;
}

}  // namespace ccl
