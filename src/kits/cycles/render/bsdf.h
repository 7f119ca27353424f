// Scattering of the renderer's closures: Lambertian diffuse and GGX
// microfacet reflection (Smith shadowing, no Fresnel term: the closure's
// weight is its reflectance).
#pragma once

#include "kits/cycles/render/shading.h"

namespace ccl {

struct BsdfSample {
  float3 wi;        // unit direction the light comes from
  float3 f_cos;     // bsdf x cos(theta_i), summed over every closure
  float pdf = 0.0f; // of wi under the closure-picking mixture
};

// Both read the pick weights that set_pick_weights left in `sr`.

// The closures' combined bsdf x cos for light from `wi` towards `wo`, and
// the mixture pdf of sampling `wi` (both 0 below the geometric surface).
void bsdf_eval(const ShadingResult& sr, float3 Ng, float3 wo, float3 wi, float3* f_cos, float* pdf);

// Picks a closure by its weight with u0, samples a direction from it with
// (u1, u2) and evaluates every closure there. False when nothing scatters.
bool bsdf_sample(const ShadingResult& sr, float3 Ng, float3 wo, float u0, float u1, float u2, BsdfSample* out);

}  // namespace ccl
