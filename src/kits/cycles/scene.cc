/*
 * Sets up a scene's fixed nodes and two default shaders, and sorts new nodes into family lists.
 * Everything made through create_node passes through `adopt`, which stores the owning pointer in
 * `nodes_`; the public lists and members only point at those nodes.
 */
#include "kits/cycles/scene.h"

namespace ccl {

Scene::Scene(const SceneParams& scene_params) : params(scene_params) {
  camera = create_node<Camera>();
  film = create_node<Film>();
  integrator = create_node<Integrator>();
  background = create_node<Background>();

  default_surface = create_node<Shader>();
  default_surface->set_name("default_surface");
  auto surface = std::make_unique<ShaderGraph>();
  ShaderNode* diffuse = surface->add(std::make_unique<ShaderNode>(NodeType::find("diffuse_bsdf")));
  surface->connect(diffuse->output("bsdf"), surface->output()->input("surface"));
  default_surface->set_graph(std::move(surface));

  default_background = create_node<Shader>();
  default_background->set_name("default_background");
  default_background->set_graph(std::make_unique<ShaderGraph>());
}

Scene::~Scene() = default;

void Scene::adopt(std::unique_ptr<Node> node) {
  Node* raw = node.get();
  nodes_.push_back(std::move(node));
  // The first matching family takes the node. One that matches none, such as the film, is owned
  // but not listed.
  if (auto* shader = dynamic_cast<Shader*>(raw)) {
    shaders.push_back(shader);
  } else if (auto* object = dynamic_cast<Object*>(raw)) {
    objects.push_back(object);
  } else if (auto* geom = dynamic_cast<Geometry*>(raw)) {
    geometry.push_back(geom);
  } else if (auto* pass = dynamic_cast<Pass*>(raw)) {
    passes.push_back(pass);
  }
}

bool Scene::need_attribute(const Geometry* geom, AttributeStandard std) const {
  for (Node* node : geom->get<std::vector<Node*>>("used_shaders")) {
    // The cast yields null for a null entry or another node type; these and shaders without a
    // graph are passed over.
    const auto* shader = dynamic_cast<const Shader*>(node);
    if (shader && shader->graph() && shader->graph()->needed_attributes().count(std)) return true;
  }
  return false;
}

}  // namespace ccl
