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
enum BVHLayout { BVH_LAYOUT_NONE = 0, BVH_LAYOUT_BVH2 = 1, BVH_LAYOUT_EMBREE = 2 };
enum CurveShapeType { CURVE_RIBBON = 0, CURVE_THICK = 1 };

// Scene settings. The renderer reads bvh_type (static scenes get a better
// but slower build); the others are kept for callers that set them.
struct SceneParams {
  int shadingsystem = 1;  // ShadingSystem: SVM
  BVHLayout bvh_layout = BVH_LAYOUT_EMBREE;
  BVHType bvh_type = BVH_TYPE_DYNAMIC;
  bool use_bvh_spatial_split = false;
  bool use_bvh_compact_structure = true;
  bool use_bvh_unaligned_nodes = true;
  int num_bvh_time_steps = 0;
  int hair_subdivisions = 3;
  CurveShapeType hair_shape = CURVE_RIBBON;
  int texture_limit = 0;
  bool background = false;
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
