/*
 * Compiles a shader graph into a flat list of ops and evaluates that list at a shading point. The
 * constructor orders the nodes, gives every output a value slot and resolves each input to a slot
 * or a constant. `run` then makes two passes: forward over the ops to fill the slots, and backward
 * to spread weights from the output down to the closures and emission. Both passes rely on
 * suppliers standing before their consumers in `ops_`. When no op depends on the point beyond its
 * normal, the constructor runs the program once and `eval` copies that result.
 */
#include "kits/cycles/render/shader_program.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kits/cycles/render/vector_math.h"

namespace ccl {
namespace {

struct KindInfo {
  const char* type;
  std::vector<const char*> args;
  std::vector<const char*> outs;
};

// Argument and output names per kind, in the order the evaluator reads them.
const std::vector<std::pair<int, KindInfo>>& kinds() {
  // The numbers are cast to ShaderProgram::Kind, so they must follow that enum; both texture types
  // share 11. A row may list at most kMaxArgs arguments and kMaxOuts outputs, because Op stores
  // them in fixed arrays that are filled without a bounds check.
  static const std::vector<std::pair<int, KindInfo>> table = {
      {0, {"output", {"surface"}, {}}},
      {1, {"background_shader", {"color", "strength"}, {}}},
      {2, {"emission", {"color", "strength"}, {}}},
      {3, {"diffuse_bsdf", {"color", "roughness", "normal"}, {}}},
      {4, {"glossy_bsdf", {"color", "roughness", "distribution", "normal"}, {}}},
      {5, {"principled_bsdf",
           {"base_color", "metallic", "roughness", "specular", "emission_color", "emission_strength", "normal"},
           {}}},
      {6, {"mix_closure", {"fac", "closure1", "closure2"}, {}}},
      {7, {"add_closure", {"closure1", "closure2"}, {}}},
      {8, {"color", {"value"}, {"color"}}},
      {9, {"checker_texture", {"vector", "color1", "color2", "scale"}, {"color", "fac"}}},
      {10, {"texture_coordinate", {}, {"generated", "normal", "uv", "object", "camera", "window", "reflection"}}},
      {11, {"image_texture", {"vector"}, {"color", "alpha"}}},
      {11, {"environment_texture", {"vector"}, {"color", "alpha"}}},
  };
  return table;
}

// Scalars are spread over all three fields, so read_float can take x and read_color gets a grey:
// 0.5 becomes (0.5, 0.5, 0.5). Value types not handled here give zero.
float3 constant_of(const SocketValue& v) {
  if (const float* f = std::get_if<float>(&v)) return {*f, *f, *f};
  if (const float3* c = std::get_if<float3>(&v)) return *c;
  if (const int* i = std::get_if<int>(&v)) return {float(*i), float(*i), float(*i)};
  if (const bool* b = std::get_if<bool>(&v)) return *b ? float3{1, 1, 1} : float3{};
  return {};
}

// The nodes that feed `output`, upstream first, with `output` last. An
// explicit stack: graphs come from scene files of any size.
std::vector<const ShaderNode*> upstream_order(const ShaderNode* output) {
  // A depth-first walk in which each stack entry holds a node and the index of its next input to
  // look at. A node is appended once its inputs are exhausted, hence after everything it reads.
  std::vector<const ShaderNode*> order;
  std::unordered_map<const ShaderNode*, bool> seen;
  std::vector<std::pair<const ShaderNode*, size_t>> stack{{output, 0}};
  seen[output] = true;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next < node->inputs().size()) {
      // `next` is advanced before the push below, since emplace_back may reallocate the stack and
      // leave `node` and `next` dangling.
      const ShaderInput* in = node->inputs()[next++].get();
      if (in->link() && !seen[in->link()->parent()]) {
        // Marked when pushed, so a node that feeds several inputs is listed once.
        seen[in->link()->parent()] = true;
        stack.emplace_back(in->link()->parent(), 0);
      }
      continue;
    }
    order.push_back(node);
    stack.pop_back();
  }
  return order;
}

// Cells of one unit; the small offset keeps faces lying on cell borders
// (a plane at z = 0) on one side.
bool checker_odd(float3 p) {
  // Floor, not truncation, keeps cells equally wide across zero: x = -0.5 falls in cell -1, x =
  // 0.5 in cell 0. The parity test also holds for negative sums, as -1 & 1 is 1.
  const long x = static_cast<long>(std::floor(p.x + 1e-5f));
  const long y = static_cast<long>(std::floor(p.y + 1e-5f));
  const long z = static_cast<long>(std::floor(p.z + 1e-5f));
  return ((x + y + z) & 1) != 0;
}

// Makes a linked normal usable: unit length and on the same side as Ng, which faces the viewer. A
// zero vector has no direction, so the shading normal stands in.
float3 facing(float3 n, const ShadingPoint& sp) {
  n = normalize(n);
  if (is_zero(n)) return sp.N;
  return dot(n, sp.Ng) < 0.0f ? -n : n;
}

}  // namespace

ShaderProgram::ShaderProgram(const ShaderGraph* graph) {
  // `ops_` stays empty and `is_constant_` false, so eval goes through run, which clears the result
  // and stops.
  if (!graph || !graph->output()) return;
  const std::vector<const ShaderNode*> order = upstream_order(graph->output());
  std::unordered_map<const ShaderNode*, int> index;
  std::unordered_map<const ShaderOutput*, int> slot_of;
  bool reads_point = false;
  for (const ShaderNode* node : order) {
    Op op;
    const KindInfo* info = nullptr;
    for (const auto& [kind, k] : kinds()) {
      if (node->type()->name == k.type) {
        op.kind = static_cast<Kind>(kind);
        info = &k;
        break;
      }
    }
    // Nodes of unknown type get slots too, so that a link to one resolves and reads the zeros run
    // puts there.
    for (const auto& out : node->outputs()) slot_of[out.get()] = slots_++;
    if (info) {
      for (size_t a = 0; a < info->args.size(); ++a) {
        const char* name = info->args[a];
        Input& in = op.args[a];
        if (const ShaderInput* socket = node->input(name)) {
          in.constant = constant_of(node->value(name));
          if (const ShaderOutput* link = socket->link()) {
            // `at` finds the supplier because upstream_order placed it earlier. Closure links use
            // `node` to pass weights down, value links use `slot`.
            in.node = index.at(link->parent());
            in.slot = slot_of.at(link);
            in.from_float = link->socket().type == SocketType::FLOAT;
            // A linked normal is turned to face the viewer at each point.
            if (std::string_view(name) == "normal") reads_point = true;
          }
        }
      }
      for (size_t k = 0; k < info->outs.size(); ++k) {
        const ShaderOutput* out = node->output(info->outs[k]);
        op.outs[k] = out ? slot_of.at(out) : -1;
      }
    }
    // These flags tell the caller which fields of the point to fill in, and they also rule out the
    // constant case below. A linked normal only does the latter.
    if (op.kind == TEXCOORD) uses_position_ = uses_uv_ = true;
    if (op.kind == CHECKER && op.args[0].slot < 0) uses_position_ = true;
    // The position in `ops_` also indexes the weights array in run.
    index[node] = static_cast<int>(ops_.size());
    ops_.push_back(op);
  }
  if (!reads_point && !uses_position_ && !uses_uv_) {
    // Any point will do: only the closures' normals differ between points.
    run(ShadingPoint{}, &constant_);
    is_constant_ = true;
  }
}

// A colour linked to a float input is averaged: (0.2, 0.4, 0.9) reads as 0.5.
float ShaderProgram::read_float(const Input& in, const float3* values) {
  if (in.slot < 0) return in.constant.x;
  const float3 v = values[static_cast<size_t>(in.slot)];
  return in.from_float ? v.x : average(v);
}

float3 ShaderProgram::read_color(const Input& in, const float3* values) {
  return in.slot < 0 ? in.constant : values[static_cast<size_t>(in.slot)];
}

void ShaderProgram::run_value_op(const Op& op, const ShadingPoint& sp, float3* values) const {
  // Outputs the node does not have carry slot -1 and are skipped.
  auto put = [&](size_t k, float3 v) {
    if (op.outs[k] >= 0) values[op.outs[k]] = v;
  };
  switch (op.kind) {
    case COLOR:
      put(0, read_color(op.args[0], values));
      break;
    case CHECKER: {
      const float3 p = op.args[0].slot < 0 ? sp.generated : read_color(op.args[0], values);
      // With scale 5, the point (0.3, 0.1, 0) becomes (1.5, 0.5, 0), in cells 1, 0 and 0. The sum
      // is odd, so the result is color2 with fac 0.
      const bool odd = checker_odd(p * read_float(op.args[3], values));
      put(0, odd ? read_color(op.args[2], values) : read_color(op.args[1], values));
      put(1, odd ? float3{0, 0, 0} : float3{1, 1, 1});
      break;
    }
    case TEXCOORD: {
      // Mirrors wo about N; both point away from the surface, and so does the result.
      const float3 reflection = sp.N * (2.0f * dot(sp.N, sp.wo)) - sp.wo;
      // Must keep the output order of the texture_coordinate row in kinds(). Camera and window
      // coordinates are given as zero.
      const float3 outs[] = {sp.generated, sp.N, sp.uv, sp.object, {}, {}, reflection};
      for (size_t k = 0; k < 7; ++k) put(k, outs[k]);
      break;
    }
    case TEXTURE:
      put(0, {1, 0, 1});
      put(1, {1, 1, 1});
      break;
    default:
      break;
  }
}

void ShaderProgram::emit_closures(const Op& op, float3 w, const ShadingPoint& sp, const float3* values,
                                  float3* weights, ShadingResult* result) const {
  // Adds rather than assigns, because one closure node may feed several mix or add nodes. An
  // unlinked closure input drops its share.
  auto pass_down = [&](const Input& in, float3 weight) {
    if (in.node >= 0) weights[in.node] += weight;
  };
  // Zero weights are skipped so that they do not take up one of the kMaxClosures places.
  auto add = [&](ClosureType type, float3 weight, float alpha, const Input& normal) {
    if (is_zero(weight) || result->count >= kMaxClosures) return;
    Closure& c = result->closures[result->count++];
    c.type = type;
    c.weight = weight;
    c.alpha = alpha;
    c.N = normal.slot < 0 ? sp.N : facing(read_color(normal, values), sp);
  };
  auto alpha_of = [&](float roughness) {
    // Below this the microfacet lobe's sampling and evaluation lose
    // precision; a near-mirror looks the same.
    const float r = std::clamp(roughness, 0.0f, 1.0f);
    // Roughness 0.5 gives 0.25; 0.01 would give 0.0001 and is raised to 0.001.
    return std::max(r * r, 1e-3f);
  };
  switch (op.kind) {
    case OUTPUT:
      pass_down(op.args[0], w);
      break;
    case MIX: {
      // Clamped so that neither side gets a negative weight; a fac of 0.25 hands on 0.75 and 0.25
      // of w.
      const float fac = std::clamp(read_float(op.args[0], values), 0.0f, 1.0f);
      pass_down(op.args[1], w * (1.0f - fac));
      pass_down(op.args[2], w * fac);
      break;
    }
    case ADD:
      pass_down(op.args[0], w);
      pass_down(op.args[1], w);
      break;
    case BACKGROUND:
    case EMISSION:
      result->emission += w * read_color(op.args[0], values) * read_float(op.args[1], values);
      break;
    case DIFFUSE:
      add(CLOSURE_DIFFUSE, w * read_color(op.args[0], values), 0.0f, op.args[2]);
      break;
    case GLOSSY: {
      // Distribution 1 is the sharp mirror.
      const bool sharp = static_cast<int>(op.args[2].constant.x) == 1;
      add(CLOSURE_GLOSSY, w * read_color(op.args[0], values), sharp ? 1e-3f : alpha_of(read_float(op.args[1], values)),
          op.args[3]);
      break;
    }
    case PRINCIPLED: {
      const float3 base = read_color(op.args[0], values);
      const float metallic = std::clamp(read_float(op.args[1], values), 0.0f, 1.0f);
      const float specular = std::max(read_float(op.args[3], values), 0.0f);
      const float alpha = alpha_of(read_float(op.args[2], values));
      // A dielectric reflects about 8% x specular at normal incidence; a
      // metal reflects its base colour.
      const float f0 = 0.08f * specular;
      // With specular 0.5, f0 is 0.04: at metallic 0 the diffuse part gets 0.96 of the base colour
      // and the glossy part 0.04. At metallic 1 the diffuse weight is zero and `add` drops it.
      add(CLOSURE_DIFFUSE, w * base * ((1.0f - metallic) * (1.0f - f0)), 0.0f, op.args[6]);
      add(CLOSURE_GLOSSY, w * mix(float3{f0, f0, f0}, base, metallic), alpha, op.args[6]);
      result->emission += w * read_color(op.args[4], values) * read_float(op.args[5], values);
      break;
    }
    default:
      break;
  }
}

void ShaderProgram::eval(const ShadingPoint& sp, ShadingResult* result) const {
  if (!is_constant_) {
    run(sp, result);
    return;
  }
  result->emission = constant_.emission;
  result->count = constant_.count;
  result->pick_total = constant_.pick_total;
  // Pick weights come along with the copied closures. Overwriting every normal is right here,
  // because a program with a linked normal is never constant.
  for (int i = 0; i < constant_.count; ++i) {
    result->closures[i] = constant_.closures[i];
    result->closures[i].N = sp.N;
  }
}

void ShaderProgram::run(const ShadingPoint& sp, ShadingResult* result) const {
  result->emission = {};
  result->count = 0;
  result->pick_total = 0.0f;
  if (ops_.empty()) return;
  // Graphs of the usual size are evaluated on the stack: this runs once
  // per ray hit. Values start at zero: nodes the renderer does not know
  // leave their outputs so.
  constexpr size_t kLocal = 16;
  union Scratch {
    Scratch() {}  // left unset: only the slots in use are cleared
    float3 v[kLocal];
  } local_values, local_weights;
  // Kept per thread, so concurrent evaluations do not share scratch memory and large graphs reuse
  // the allocation. Old values survive resize, hence the fills below.
  thread_local std::vector<float3> heap_values, heap_weights;
  float3* values = local_values.v;
  float3* weights = local_weights.v;
  if (static_cast<size_t>(slots_) > kLocal) {
    heap_values.resize(static_cast<size_t>(slots_));
    values = heap_values.data();
  }
  if (ops_.size() > kLocal) {
    heap_weights.resize(ops_.size());
    weights = heap_weights.data();
  }
  std::fill_n(values, slots_, float3{});
  std::fill_n(weights, ops_.size(), float3{});
  for (const Op& op : ops_) run_value_op(op, sp, values);
  weights[ops_.size() - 1] = {1, 1, 1};
  // Backward, so that every consumer has added its share before a node's weight is read. Branches
  // left at zero, such as one side of a mix with fac 0, emit nothing.
  for (size_t i = ops_.size(); i-- > 0;) {
    if (!is_zero(weights[i])) emit_closures(ops_[i], weights[i], sp, values, weights, result);
  }
  set_pick_weights(result);
}

}  // namespace ccl
