// The integrator: unidirectional path tracing with next-event estimation of
// the scene's point, spot, sun and area lights, and Russian roulette from
// the second bounce on. Lights are reached only
// through those shadow rays (they are not in the ray-traced geometry);
// emissive surfaces and the background only by the paths themselves.
#pragma once

#include <cstdint>

#include "kits/cycles/render/render_scene.h"

namespace ccl {

struct IntegratorSettings {
  int max_bounce = 7;            // scatterings after the camera ray's hit
  int min_bounce = 0;            // bounces before Russian roulette may end a path
  float exposure = 1.0f;
  bool transparent = false;      // background seen directly: alpha 0, colour 0
  uint32_t seed = 0;
  float clamp_direct = 0.0f;     // 0: no clamp
  float clamp_indirect = 0.0f;   // 0: no clamp

  // From the scene's integrator, film and background nodes.
  static IntegratorSettings from_scene(const Scene& scene);
};

// One sample of pixel (x, y) of a width x height frame, row 0 at the
// bottom: colour in x, y, z and alpha in w.
float4 path_trace_sample(const RenderScene& scene, const IntegratorSettings& settings, int x, int y, int width,
                         int height, uint32_t sample);

}  // namespace ccl
