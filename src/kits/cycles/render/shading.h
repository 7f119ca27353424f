// What a shader sees of a surface point, and the closures it leaves there.
#pragma once

#include <algorithm>

#include "kits/cycles/math_types.h"
#include "kits/cycles/render/vector_math.h"

namespace ccl {

struct ShadingPoint {
  float3 P;          // world position
  float3 N;          // shading normal, on the side of wo
  float3 Ng;         // geometric normal, on the side of wo
  float3 wo;         // unit direction towards the viewer
  float3 generated;  // object-space position scaled to the object's bounds (0..1)
  float3 object;     // object-space position
  float3 uv;         // texture coordinates (z = 0)
};

enum ClosureType { CLOSURE_DIFFUSE, CLOSURE_GLOSSY };

struct Closure {
  ClosureType type = CLOSURE_DIFFUSE;
  float3 weight;      // colour times the weight of the mix that led to it
  float alpha = 0.0f; // GGX roughness (squared user roughness)
  float3 N;           // normal the closure scatters about
  float pick = 0.0f;  // weight of choosing it for sampling: max(average(weight), 0)
};

constexpr int kMaxClosures = 8;

struct ShadingResult {
  // Closures past `count` are left unset: one result is made per path
  // sample, and clearing all of them showed in profiles.
  ShadingResult() {}
  float3 emission;  // radiance emitted towards wo (background: towards the camera)
  union {
    Closure closures[kMaxClosures];
  };
  int count = 0;
  float pick_total = 0.0f;  // sum of the closures' pick weights
};

// Sets the closures' pick weights and their sum, once per shading point:
// every light and the sampled direction read them.
inline void set_pick_weights(ShadingResult* result) {
  result->pick_total = 0.0f;
  for (int i = 0; i < result->count; ++i) {
    Closure& c = result->closures[i];
    c.pick = std::max(average(c.weight), 0.0f);
    result->pick_total += c.pick;
  }
}

}  // namespace ccl
