// Reading a "mesh" element of a scene file.
#pragma once

#include <pugixml.hpp>

#include "veltrix/cycles/scene_read_state.h"

namespace veltrix::cycles {

// Fills the mesh of state.object (when it holds one; its "tfm" becomes
// state.tfm) or a new mesh with a new object at state.tfm, from "P",
// "verts", "nverts", "subdivision", "N", "UV" (else "uv"), "tangent",
// "tangent_sign" and "dicing_rate". Triangle meshes get fan triangles per
// face and per-corner attributes; subdivision meshes keep their faces. Lists
// are bounds-checked: partial trailing values are dropped, reading stops at
// the first face that runs past "verts", faces or triangles with a vertex
// index outside "P" are skipped with a message, and missing attribute values
// read as 0.
void read_mesh(SceneReadState& state, const pugi::xml_node& node);

}  // namespace veltrix::cycles
