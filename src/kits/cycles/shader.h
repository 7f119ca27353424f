// A shader: a named node owning the shader graph that the renderer compiles.
#pragma once

#include <memory>

#include "kits/cycles/node.h"
#include "kits/cycles/shader_graph.h"

namespace ccl {

class Scene;

// Sockets: use_mis, use_transparent_shadow, displacement_method.
class Shader : public Node {
 public:
  Shader();
  ~Shader() override;
  static const NodeType* node_type();

  // The graph; null until one is set.
  ShaderGraph* graph() const { return graph_.get(); }

  // Takes ownership of `graph`, dropping the previous one.
  void set_graph(std::unique_ptr<ShaderGraph> graph);

  // Marks the shader, and the scene's shaders, as needing recompilation.
  void tag_update(Scene* scene);

  bool need_update() const { return need_update_; }

 private:
  std::unique_ptr<ShaderGraph> graph_;
  bool need_update_ = true;
};

}  // namespace ccl
