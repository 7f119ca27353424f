// Registration of the kit's fixed node set (internal to the kit).
#pragma once

namespace ccl {

// Called once, by the first NodeType::find. Each adds its family's types.
void register_scene_node_types();
void register_shader_node_types();

}  // namespace ccl
