// Registration of the kit's fixed node set (internal to the kit).
#pragma once

#include "kits/cycles/node_type.h"

namespace ccl {

// NodeType::add without registering the fixed set first: for the two
// functions below, which run inside that registration.
const NodeType* register_node_type(NodeType type);

// Called once, by the first NodeType::find. Each adds its family's types.
void register_scene_node_types();
void register_shader_node_types();

}  // namespace ccl
