// A shader graph flattened for evaluation: the nodes that feed the output,
// upstream first, with their inputs resolved to value slots or constants.
// Evaluating runs the value nodes in order, then hands closure weights down
// from the output through mix and add nodes, so no graph is walked
// recursively at render time.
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

  // Evaluates the program at `sp`. Closures past kMaxClosures are dropped.
  void eval(const ShadingPoint& sp, ShadingResult* result) const;

 private:
  enum Kind { OUTPUT, BACKGROUND, EMISSION, DIFFUSE, GLOSSY, PRINCIPLED, MIX, ADD, COLOR, CHECKER, TEXCOORD,
              TEXTURE, OTHER };
  struct Input {
    int node = -1;     // compiled node feeding it, or -1
    int slot = -1;     // its value slot
    bool from_float = false;
    float3 constant;   // the socket's own value (floats in all three fields)
  };
  struct Op {
    Kind kind = OTHER;
    std::vector<Input> args;  // in the kind's argument order
    std::vector<int> outs;    // value slots in the kind's output order; -1 if absent
  };

  float read_float(const Input& in, const std::vector<float3>& values) const;
  float3 read_color(const Input& in, const std::vector<float3>& values) const;
  void run_value_op(const Op& op, const ShadingPoint& sp, std::vector<float3>& values) const;
  void emit_closures(const Op& op, float3 w, const ShadingPoint& sp, const std::vector<float3>& values,
                     std::vector<float3>& weights, ShadingResult* result) const;

  std::vector<Op> ops_;  // upstream first; the output node last
  int slots_ = 0;
};

}  // namespace ccl
