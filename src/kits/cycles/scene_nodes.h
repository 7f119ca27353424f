// The scene's plain property nodes: film, integrator, background, object and
// render pass. Their behaviour is the renderer's; here they hold settings.
#pragma once

#include "kits/cycles/node.h"

namespace ccl {

// exposure (1), filter_type (box, gaussian, blackman_harris), filter_width.
class Film : public Node {
 public:
  Film();
  static const NodeType* node_type();
};

// Bounce limits (min_bounce, max_bounce, max_diffuse_bounce,
// max_glossy_bounce, max_transmission_bounce, transparent_max_bounce), seed,
// sample_clamp_direct, sample_clamp_indirect, use_denoise.
class Integrator : public Node {
 public:
  Integrator();
  static const NodeType* node_type();
};

// use_shader, transparent, visibility, shader (a shader node or null).
class Background : public Node {
 public:
  Background();
  static const NodeType* node_type();
};

// Ray visibility bits of objects (bit 0 camera rays ... bit 10).
constexpr unsigned kPathRayAll = 0x7FF;

// geometry (a mesh or light), tfm (object to world), visibility (default
// kPathRayAll), color.
class Object : public Node {
 public:
  Object();
  static const NodeType* node_type();
};

// Render pass kinds of Pass's "type" socket.
enum PassType { PASS_NONE = 0, PASS_COMBINED = 1, PASS_DEPTH = 2, PASS_NORMAL = 3 };

// name (the output's pass name), type (PassType).
class Pass : public Node {
 public:
  Pass();
  static const NodeType* node_type();
};

}  // namespace ccl
