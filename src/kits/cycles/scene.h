// A scene: the camera, film, integrator and background, and every shader,
// object, geometry and pass created in it. The scene owns all its nodes.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kits/cycles/attribute.h"
#include "kits/cycles/camera.h"
#include "kits/cycles/geometry.h"
#include "kits/cycles/scene_nodes.h"
#include "kits/cycles/shader.h"

namespace ccl {

enum BVHType { BVH_TYPE_DYNAMIC = 0, BVH_TYPE_STATIC = 1 };

struct SceneParams {
  BVHType bvh_type = BVH_TYPE_DYNAMIC;
};

class Scene {
 public:
  // A scene with its camera, film, integrator and background, and two
  // shaders in its shader list: "default_surface" (a grey diffuse surface)
  // and "default_background" (a graph without links, so black).
  explicit Scene(const SceneParams& params = {});
  ~Scene();

  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  SceneParams params;

  Camera* camera = nullptr;
  Film* film = nullptr;
  Integrator* integrator = nullptr;
  Background* background = nullptr;
  Shader* default_surface = nullptr;
  Shader* default_background = nullptr;

  // Nodes in creation order, by family. Geometry holds meshes and lights.
  std::vector<Shader*> shaders;
  std::vector<Object*> objects;
  std::vector<Geometry*> geometry;
  std::vector<Pass*> passes;

  // Set when a shader was tagged for update.
  bool shaders_need_update = false;

  // A new node of class T (Shader, Object, Mesh, Light, Pass), owned by the
  // scene and listed in its family.
  template <class T>
  T* create_node() {
    static_assert(std::is_base_of_v<Node, T>);
    auto node = std::make_unique<T>();
    T* raw = node.get();
    adopt(std::move(node));
    return raw;
  }

  // Whether a shader used by `geometry` reads attribute `std` (see
  // ShaderGraph::needed_attributes).
  bool need_attribute(const Geometry* geometry, AttributeStandard std) const;

 private:
  void adopt(std::unique_ptr<Node> node);

  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace ccl
