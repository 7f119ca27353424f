// What a shader sees of a surface point, and the closures it leaves there.
#pragma once

#include "kits/cycles/math_types.h"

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
};

constexpr int kMaxClosures = 8;

struct ShadingResult {
  float3 emission;  // radiance emitted towards wo (background: towards the camera)
  Closure closures[kMaxClosures];
  int count = 0;
};

}  // namespace ccl
