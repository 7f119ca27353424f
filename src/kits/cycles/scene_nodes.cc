/*
 * Registers the socket lists and defaults of the scene's node types, and gives the property nodes
 * their constructors. Each constructor passes its class's node_type() to Node, and node_type()
 * finds the type by name, so the string registered here and the string looked up must stay the
 * same. Camera, mesh, light and shader are registered here as well, although their classes come
 * from other headers. Geometry goes in ahead of mesh and light, which take it as their base.
 */
#include "kits/cycles/scene_nodes.h"

#include <numbers>

#include "kits/cycles/camera.h"
#include "kits/cycles/geometry.h"
#include "kits/cycles/node_registry.h"
#include "kits/cycles/shader.h"

namespace ccl {
namespace {

// Factory stored in a NodeType. The type argument goes unused because T's default constructor
// finds its own type; the parameter is there to fit NodeType::CreateFunction.
template <class T>
std::unique_ptr<Node> create(const NodeType*) {
  return std::make_unique<T>();
}

// Registers a type of kind NONE, where the shader node types use SHADER. The returned pointer can
// serve as the base of a type added later.
const NodeType* add(std::string name, NodeType::CreateFunction create_function, std::vector<SocketType> inputs,
                    const NodeType* base = nullptr) {
  NodeType type;
  type.name = std::move(name);
  type.kind = NodeType::NONE;
  type.create = create_function;
  type.base = base;
  type.inputs = std::move(inputs);
  return register_node_type(std::move(type));
}

}  // namespace

void register_scene_node_types() {
  using S = SocketType;
  // The default fov is in radians: pi / 4, about 0.785, is 45 degrees.
  add("camera", create<Camera>,
      {socket("full_width", S::INT, 1024), socket("full_height", S::INT, 512), socket("matrix", S::TRANSFORM),
       enum_socket("camera_type", {{"perspective", 0}, {"orthographic", 1}, {"panorama", 2}}, 0),
       socket("fov", S::FLOAT, static_cast<float>(std::numbers::pi / 4)), socket("nearclip", S::FLOAT, 1e-5f),
       socket("farclip", S::FLOAT, 1e5f)});
  // The last argument of enum_socket is the default's value, so 2 selects blackman_harris.
  add("film", create<Film>,
      {socket("exposure", S::FLOAT, 1.0f),
       enum_socket("filter_type", {{"box", 0}, {"gaussian", 1}, {"blackman_harris", 2}}, 2),
       socket("filter_width", S::FLOAT, 1.5f)});
  add("integrator", create<Integrator>,
      {socket("min_bounce", S::INT, 0), socket("max_bounce", S::INT, 7), socket("max_diffuse_bounce", S::INT, 7),
       socket("max_glossy_bounce", S::INT, 7), socket("max_transmission_bounce", S::INT, 7),
       socket("transparent_max_bounce", S::INT, 7), socket("seed", S::INT, 0),
       socket("sample_clamp_direct", S::FLOAT, 0.0f), socket("sample_clamp_indirect", S::FLOAT, 10.0f),
       socket("use_denoise", S::BOOLEAN, false)});
  add("background", create<Background>,
      {socket("use_shader", S::BOOLEAN, true), socket("transparent", S::BOOLEAN, false),
       socket("visibility", S::UINT, kPathRayAll), node_socket("shader", S::NODE, {"shader"})});
  // kPathRayAll is 0x7FF, or 2047, with bits 0 to 10 set, so a new object starts with every
  // visibility bit on.
  add("object", create<Object>,
      {node_socket("geometry", S::NODE, {"geometry"}), socket("tfm", S::TRANSFORM),
       socket("visibility", S::UINT, kPathRayAll), socket("color", S::COLOR)});
  // With PASS_NONE as default, a new pass gets no pixels from the session's tile until its type is
  // set to combined.
  add("pass", create<Pass>,
      {socket("name", S::STRING),
       enum_socket("type", {{"none", PASS_NONE}, {"combined", PASS_COMBINED}, {"depth", PASS_DEPTH},
                            {"normal", PASS_NORMAL}},
                   PASS_NONE)});
  add("shader", create<Shader>,
      {socket("use_mis", S::BOOLEAN, true), socket("use_transparent_shadow", S::BOOLEAN, true),
       enum_socket("displacement_method", {{"bump", 0}, {"true", 1}, {"both", 2}}, 0)});
  // The null create function leaves this type without a factory; it is kept as the base of mesh
  // and light.
  const NodeType* geometry = add("geometry", nullptr, {node_socket("used_shaders", S::NODE_ARRAY, {"shader"})});
  // add() stores the base pointer and copies no sockets from it, so mesh and light each list
  // used_shaders themselves.
  add("mesh", create<Mesh>,
      {node_socket("used_shaders", S::NODE_ARRAY, {"shader"}), socket("verts", S::POINT_ARRAY),
       enum_socket("subdivision_type",
                   {{"none", SUBDIVISION_NONE}, {"linear", SUBDIVISION_LINEAR},
                    {"catmull_clark", SUBDIVISION_CATMULL_CLARK}},
                   SUBDIVISION_NONE),
       socket("subd_dicing_rate", S::FLOAT, 1.0f), socket("subd_objecttoworld", S::TRANSFORM)},
      geometry);
  // The default axes are unit vectors at right angles: axisu along x, axisv along y and dir along
  // negative z.
  add("light", create<Light>,
      {node_socket("used_shaders", S::NODE_ARRAY, {"shader"}),
       enum_socket("light_type",
                   {{"point", LIGHT_POINT}, {"distant", LIGHT_DISTANT}, {"background", LIGHT_BACKGROUND},
                    {"area", LIGHT_AREA}, {"spot", LIGHT_SPOT}},
                   LIGHT_POINT),
       socket("strength", S::COLOR, float3{1, 1, 1}), socket("size", S::FLOAT, 0.0f),
       socket("sizeu", S::FLOAT, 1.0f), socket("sizev", S::FLOAT, 1.0f),
       socket("axisu", S::VECTOR, float3{1, 0, 0}), socket("axisv", S::VECTOR, float3{0, 1, 0}),
       socket("dir", S::VECTOR, float3{0, 0, -1}), socket("spot_angle", S::FLOAT, static_cast<float>(std::numbers::pi / 4)),
       socket("spot_smooth", S::FLOAT, 0.0f), socket("use_mis", S::BOOLEAN, true),
       socket("cast_shadow", S::BOOLEAN, true), socket("max_bounces", S::INT, 1024),
       socket("is_enabled", S::BOOLEAN, true)},
      geometry);
}

// node_type() is static, so it can be called here before the Node base exists. The constructors
// below rely on the same.
Film::Film() : Node(node_type()) {}
const NodeType* Film::node_type() { return NodeType::find("film"); }

Integrator::Integrator() : Node(node_type()) {}
const NodeType* Integrator::node_type() { return NodeType::find("integrator"); }

Background::Background() : Node(node_type()) {}
const NodeType* Background::node_type() { return NodeType::find("background"); }

Object::Object() : Node(node_type()) {}
const NodeType* Object::node_type() { return NodeType::find("object"); }

Pass::Pass() : Node(node_type()) {}
const NodeType* Pass::node_type() { return NodeType::find("pass"); }

}  // namespace ccl
