/*
 * Builds the contents of a kit scene by walking an XML element tree, starting from one file in the
 * asset cache. A loop takes one child at a time from the frame on top of an explicit stack;
 * elements with children to walk, and included files, push a new frame that is drained before its
 * parent goes on. The reading order is therefore depth first, as if included text stood in place
 * of its "include". Settings travel as a full copy of the state in each frame, so popping a frame
 * restores the outer ones. Shader graphs and meshes are handed to their own readers with the
 * current state.
 */
#include "veltrix/cycles/scene_xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kits/cycles/string_util.h"
#include "veltrix/cycles/mesh_xml.h"
#include "veltrix/cycles/scene_read_state.h"
#include "veltrix/cycles/shader_graph_xml.h"

namespace veltrix::cycles {
namespace {

using ccl::float3;
using ccl::string_iequals;

// One element whose children are being walked. Nested elements and included
// files push frames instead of recursing: scene files come from outside.
struct Frame {
  SceneReadState state;
  // The child to read next, already moved past the one being read; a null node means the frame is
  // finished.
  pugi::xml_node next;
  int include_depth = 0;
  // Owns the tree that `next` points into. An xml_node is only a handle, so the document has to
  // live as long as the frame does.
  std::shared_ptr<pugi::xml_document> document;
};

using Stack = std::vector<Frame>;

// The directory of an asset path: "" for a bare name, so that includes of
// a top-level file are not prefixed with ".".
base::AssetPath directory_of(const base::AssetPath& path) {
  if (path.value().find('/') == std::string::npos) return base::AssetPath();
  return path.directory_name();
}

// Depth 0 is the top-level file, so a file at depth 32 is still read and one at 33 is skipped.
// Messages name the file as the "include" wrote it, not by its joined path.
void push_include(Stack& stack, const SceneReadState& state, const std::string& src, int depth) {
  if (depth > kMaxIncludeDepth) {
    std::fprintf(stderr, "Include depth exceeded at \"%s\".\n", src.c_str());
    return;
  }
  const base::AssetPath joined = state.base.append(src);
  std::shared_ptr<base::Asset> asset = state.asset_cache->find(joined);
  auto document = std::make_shared<pugi::xml_document>();
  // load_buffer parses its own copy of the bytes, so the tree does not depend on the asset staying
  // loaded. The default parse options drop XML comments, which therefore never reach read_element.
  const pugi::xml_parse_result result =
      document->load_buffer(asset->data, asset->length, pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    std::fprintf(stderr, "%s read error: %s\n", src.c_str(), result.description());
    throw std::runtime_error(src + " read error: " + result.description());
  }
  // The state is copied before the push because `state` may live inside the stack, whose growth
  // would invalidate it. Without a "cycles" root the child lookups give a null node, and the frame
  // is popped with nothing read.
  Frame frame{state, document->child("cycles").first_child(), depth, document};
  // Set after the copy, so only the included file sees the new directory. With base "a", src
  // "c/d.xml" is read as "a/c/d.xml" and its own includes start from "a/c".
  frame.state.base = directory_of(joined);
  stack.push_back(std::move(frame));
}

std::vector<float> floats_of(const pugi::xml_node& node, const char* attribute) {
  return ccl::xml_read_float_list(node.attribute(attribute).value());
}

// Each attribute present is multiplied on the right, in the fixed order matrix, translate, rotate,
// scale, whatever their order in the file. Points thus meet the scale first: translate "1 0 0"
// with scale "2 2 2" takes (1, 0, 0) to (3, 0, 0) in the enclosing space. A matrix without exactly
// 16 numbers leaves the transform as it was.
void apply_transform(SceneReadState& state, const pugi::xml_node& node) {
  if (node.attribute("matrix")) {
    const std::vector<float> v = floats_of(node, "matrix");
    // Column by column; the fourth number of each column is not read.
    if (v.size() == 16) {
      state.tfm = state.tfm * ccl::Transform{{v[0], v[4], v[8], v[12]}, {v[1], v[5], v[9], v[13]},
                                             {v[2], v[6], v[10], v[14]}};
    }
  }
  if (node.attribute("translate")) {
    const std::vector<float> v = floats_of(node, "translate");
    const float3 t = v.size() == 3 ? float3{v[0], v[1], v[2]} : float3{};
    state.tfm = state.tfm * ccl::transform_translate(t);
  }
  if (node.attribute("rotate")) {
    const std::vector<float> v = floats_of(node, "rotate");
    const bool four = v.size() == 4;
    // The list is the angle in degrees, then the axis; the factor is pi / 180, so 90 becomes about
    // 1.5708 radians.
    const float angle = four ? v[0] * 0.017453292f : 0.0f;
    const float3 axis = four ? float3{v[1], v[2], v[3]} : float3{};
    state.tfm = state.tfm * ccl::transform_rotate(angle, axis);
  }
  if (node.attribute("scale")) {
    const std::vector<float> v = floats_of(node, "scale");
    const float3 s = v.size() == 3 ? float3{v[0], v[1], v[2]} : float3{};
    state.tfm = state.tfm * ccl::transform_scale(s);
  }
}

template <class T>
T* find_by_name(const std::vector<T*>& nodes, const std::string& name) {
  // The first match in list order wins when names repeat; the comparison is exact, unlike that of
  // element names.
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const T* n) { return n->name() == name; });
  return it == nodes.end() ? nullptr : *it;
}

// Expects the new frame's copy of the state, since it overwrites settings in place. Shaders and
// objects are looked up in the scene's lists as they stand now, so they have to be created earlier
// in reading order. An unknown name keeps the inherited setting, and so does an interpolation
// other than "smooth" or "flat".
void apply_state(SceneReadState& state, const pugi::xml_node& node) {
  if (pugi::xml_attribute a = node.attribute("shader")) {
    if (ccl::Shader* shader = find_by_name(state.scene->shaders, a.value())) {
      state.shader = shader;
    } else {
      std::fprintf(stderr, "Unknown shader \"%s\".\n", a.value());
    }
  }
  if (pugi::xml_attribute a = node.attribute("object")) {
    if (ccl::Object* object = find_by_name(state.scene->objects, a.value())) {
      state.object = object;
    } else {
      std::fprintf(stderr, "Unknown object \"%s\".\n", a.value());
    }
  }
  if (pugi::xml_attribute a = node.attribute("dicing_rate")) state.dicing_rate = ccl::xml_read_float(a.value());
  if (pugi::xml_attribute a = node.attribute("interpolation")) {
    if (string_iequals(a.value(), "smooth")) state.smooth = true;
    if (string_iequals(a.value(), "flat")) state.smooth = false;
  }
}

void read_camera(SceneReadState& state, const pugi::xml_node& node) {
  ccl::Camera* camera = state.scene->camera;
  pugi::xml_attribute width = node.attribute("width");
  pugi::xml_attribute height = node.attribute("height");
  camera->set("full_width", width ? ccl::xml_read_int(width.value()) : -1);
  camera->set("full_height", height ? ccl::xml_read_int(height.value()) : -1);
  ccl::xml_read_node(state, camera, node);
  // Set after the element's attributes are read, so the transform in force decides the camera's
  // placement. The update comes last because it has to work on the final values.
  camera->set("matrix", state.tfm);
  camera->need_flags_update = true;
  camera->update(state.scene);
}

// Creates two nodes: the light, which takes the current shader and the element's attributes, and
// an object that carries it, the current transform and the ray visibility.
void read_light(SceneReadState& state, const pugi::xml_node& node) {
  ccl::Light* light = state.scene->create_node<ccl::Light>();
  light->set("used_shaders", std::vector<ccl::Node*>{state.shader});
  ccl::Object* object = state.scene->create_node<ccl::Object>();
  object->set("tfm", state.tfm);
  // Every ray kind but camera rays: the light itself is not seen.
  object->set("visibility", 2046u);
  object->set("geometry", static_cast<ccl::Node*>(light));
  ccl::xml_read_node(state, light, node);
}

// Reads one child of the element on top of the stack. May push a frame.
void read_element(Stack& stack, const pugi::xml_node& node) {
  // This reference points into the stack, so it must not be used once a branch has pushed a frame.
  // The branches that push build their frame completely first.
  SceneReadState& state = stack.back().state;
  const int depth = stack.back().include_depth;
  const std::shared_ptr<pugi::xml_document> document = stack.back().document;
  const char* name = node.name();
  ccl::Scene* scene = state.scene;
  if (string_iequals(name, "film")) {
    ccl::xml_read_node(state, scene->film, node);
  } else if (string_iequals(name, "integrator")) {
    ccl::xml_read_node(state, scene->integrator, node);
  } else if (string_iequals(name, "camera")) {
    read_camera(state, node);
  } else if (string_iequals(name, "shader")) {
    // The enclosing frame's own state is passed, so the shader's name stays known to later
    // siblings and disappears when that frame ends.
    read_shader_graph(state, scene->create_node<ccl::Shader>(), node);
  } else if (string_iequals(name, "background")) {
    // The same element is read twice: its attributes go to the background node, then its
    // properties and children go to the default background shader.
    ccl::xml_read_node(state, scene->background, node);
    read_shader_graph(state, scene->default_background, node);
  } else if (string_iequals(name, "mesh")) {
    read_mesh(state, node);
  } else if (string_iequals(name, "light")) {
    read_light(state, node);
  } else if (string_iequals(name, "transform")) {
    Frame frame{state, node.first_child(), depth, document};
    apply_transform(frame.state, node);
    stack.push_back(std::move(frame));
  } else if (string_iequals(name, "state")) {
    Frame frame{state, node.first_child(), depth, document};
    apply_state(frame.state, node);
    stack.push_back(std::move(frame));
  } else if (string_iequals(name, "include")) {
    if (pugi::xml_attribute src = node.attribute("src")) push_include(stack, state, src.value(), depth + 1);
  } else if (string_iequals(name, "object")) {
    // The object's attributes are read with the copied state, so a name registered there is
    // visible to the children only.
    Frame frame{state, node.first_child(), depth, document};
    ccl::Mesh* mesh = scene->create_node<ccl::Mesh>();
    ccl::Object* object = scene->create_node<ccl::Object>();
    object->set("geometry", static_cast<ccl::Node*>(mesh));
    object->set("tfm", frame.state.tfm);
    ccl::xml_read_node(frame.state, object, node);
    stack.push_back(std::move(frame));
  } else {
    std::fprintf(stderr, "Unknown node \"%s\".\n", name);
  }
}

}  // namespace

void read_scene_xml(ccl::Scene* scene, base::AssetCache* cache, const std::string& path) {
  SceneReadState state;
  state.scene = scene;
  state.asset_cache = cache;
  state.shader = scene->default_surface;
  const base::AssetPath asset_path(path);
  state.base = directory_of(asset_path);

  Stack stack;
  push_include(stack, state, asset_path.base_name().value(), 0);
  // Stands in for recursion: nesting in the file costs heap memory for frames rather than call
  // stack.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.next) {
      stack.pop_back();
      continue;
    }
    const pugi::xml_node node = top.next;
    // Advance before reading: read_element may push a frame and reallocate the stack, after which
    // `top` would dangle. `node` is a separate copy and stays usable.
    top.next = node.next_sibling();
    read_element(stack, node);
  }
  // Reached only when the whole walk succeeds; an exception from a file leaves the BVH type as the
  // caller had it.
  scene->params.bvh_type = ccl::BVH_TYPE_STATIC;
}

}  // namespace veltrix::cycles
