// A shader graph flattened for evaluation: the nodes that feed the output,
// upstream first, with their inputs resolved to value slots or constants.
// Evaluating runs the value nodes in order, then hands closure weights down
// from the output through mix and add nodes, so no graph is walked
// recursively at render time. A program that reads nothing of the shading
// point but its normal is evaluated once, when it is built.
#pragma once

#include <vector>

#include "kits/cycles/render/shading.h"
#include "kits/cycles/shader_graph.h"

namespace ccl {

class ShaderProgram {
 public:
  // The program of `graph`'s "surface" output; a null graph gives an empty
  // program (no emission, no closures). Nodes of types the renderer does not
  // know output zeros and leave no closure. Image and environment textures
  // are not loaded: their colour is magenta (1, 0, 1).
  explicit ShaderProgram(const ShaderGraph* graph);

  // Evaluates the program at `sp`, pick weights included. Closures past
  // kMaxClosures are dropped.
  void eval(const ShadingPoint& sp, ShadingResult* result) const;

  // Whether eval reads the shading point's object-space and generated
  // positions, and its texture coordinates; when not, they may be left
  // unset.
  bool uses_position() const { return uses_position_; }
  bool uses_uv() const { return uses_uv_; }

 private:
  enum Kind { OUTPUT, BACKGROUND, EMISSION, DIFFUSE, GLOSSY, PRINCIPLED, MIX, ADD, COLOR, CHECKER, TEXCOORD,
              TEXTURE, OTHER };
  struct Input {
    int node = -1;     // compiled node feeding it, or -1
    int slot = -1;     // its value slot
    bool from_float = false;
    float3 constant;   // the socket's own value (floats in all three fields)
  };
  static constexpr int kMaxArgs = 7;
  static constexpr int kMaxOuts = 7;
  struct Op {
    Kind kind = OTHER;
    Input args[kMaxArgs];  // in the kind's argument order
    int outs[kMaxOuts] = {-1, -1, -1, -1, -1, -1, -1};  // value slots in the kind's output order; -1 if absent
  };

  static float read_float(const Input& in, const float3* values);
  static float3 read_color(const Input& in, const float3* values);
  void run_value_op(const Op& op, const ShadingPoint& sp, float3* values) const;
  void emit_closures(const Op& op, float3 w, const ShadingPoint& sp, const float3* values, float3* weights,
                     ShadingResult* result) const;
  void run(const ShadingPoint& sp, ShadingResult* result) const;

  std::vector<Op> ops_;  // upstream first; the output node last
  int slots_ = 0;
  bool uses_position_ = false;
  bool uses_uv_ = false;
  // Set when the result depends on nothing but the shading normal: then
  // `constant_` holds it, its closures' normals to be filled in.
  bool is_constant_ = false;
  ShadingResult constant_;
};

}  // namespace ccl
