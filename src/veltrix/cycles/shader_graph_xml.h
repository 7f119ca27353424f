// Reading a shader graph from a "shader" or "background" element.
#pragma once

#include <pugixml.hpp>

#include "kits/cycles/shader.h"
#include "veltrix/cycles/scene_read_state.h"

namespace veltrix::cycles {

// Reads `shader`'s properties and name (registered in state's name map),
// then a new graph from the element's children: "connect" elements
// (exactly) link "from" = "node socket" to "to" = "node socket"; every
// other child is a node whose type is the element's name ("background"
// becomes "background_shader"). Node names are looked up only among the
// graph's own nodes, declared before the connect, plus "output". Texture
// "filename"s are joined to state.base. The graph goes to the shader, which
// is tagged for update. Problems print one line to stderr and the child is
// skipped.
void read_shader_graph(SceneReadState& state, ccl::Shader* shader, const pugi::xml_node& element);

}  // namespace veltrix::cycles
