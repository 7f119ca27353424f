/*
 * Computes one colour sample of a pixel by following a path through the scene. camera_ray starts
 * it; at each hit the loop adds the surface's emission and the light found by direct_light, then
 * bsdf_sample chooses where the path goes next. Throughput carries the product of f_cos / pdf so
 * far and scales each later contribution. Random numbers come from one PathRng per sample, so
 * adding, removing or reordering draws changes the image for a given seed.
 */
#include "kits/cycles/render/path_tracer.h"

#include <cmath>
#include <limits>

#include "kits/cycles/render/bsdf.h"
#include "kits/cycles/render/rng.h"
#include "kits/cycles/render/vector_math.h"

namespace ccl {
namespace {

// Start of a ray leaving a surface: pushed off it along the normal, on the
// side the ray goes, so it does not hit the surface it starts on.
inline float3 offset(float3 P, float3 Ng, float3 direction) {
  // The push grows with the largest coordinate, as the spacing of floats does: 1e-4 near the
  // origin, 0.05 at a coordinate of 500.
  const float scale = std::max(std::max(1.0f, std::fabs(P.x)), std::max(std::fabs(P.y), std::fabs(P.z)));
  const float3 n = dot(Ng, direction) >= 0.0f ? Ng : -Ng;
  return P + n * (1e-4f * scale);
}

float3 clamp_contribution(float3 c, float limit) {
  if (limit <= 0.0f) return c;
  const float m = max3(c);
  // Scales the channels alike, so their ratios stay: (8, 4, 2) with limit 2 becomes (2, 1, 0.5).
  return m > limit ? c * (limit / m) : c;
}

void camera_ray(const RenderCamera& cam, float fx, float fy, int width, int height, float3* o, float3* d) {
  // Maps the frame position onto the viewplane: with a range of -1 to 1 and width 4, fx = 1 gives
  // -0.5.
  const float sx = cam.viewplane[0] + (cam.viewplane[1] - cam.viewplane[0]) * fx / static_cast<float>(width);
  const float sy = cam.viewplane[2] + (cam.viewplane[3] - cam.viewplane[2]) * fy / static_cast<float>(height);
  float3 local_o{}, local_d;
  if (cam.type == 1) {
    local_o = {sx, sy, 0.0f};
    local_d = {0.0f, 0.0f, 1.0f};
  } else {
    local_d = {sx * cam.tan_half_fov, sy * cam.tan_half_fov, 1.0f};
  }
  *o = transform_point(cam.matrix, local_o);
  *d = normalize(transform_direction(cam.matrix, local_d));
}

// Light arriving at sp from every light by one shadow ray each, times the
// closures' response.
float3 direct_light(const RenderScene& scene, const ShadingPoint& sp, const ShadingResult& sr, PathRng& rng) {
  float3 sum;
  for (const RenderLight& light : scene.lights()) {
    // Drawn for every light, even one that ignores them, so each light takes two numbers whatever
    // its type.
    const float u1 = rng.next(), u2 = rng.next();
    float3 wi, radiance;
    float distance = std::numeric_limits<float>::infinity();
    if (light.type == LIGHT_DISTANT) {
      wi = -light.dir;
      radiance = light.radiance;
    } else {
      float3 y = light.P;
      if (light.type == LIGHT_AREA) y = light.P + light.U * (u1 - 0.5f) + light.V * (u2 - 0.5f);
      const float3 to = y - sp.P;
      const float d2 = dot(to, to);
      // A point lying on the light has no direction to it; written this way the test also drops
      // NaN.
      if (!(d2 > 0.0f)) continue;
      distance = std::sqrt(d2);
      wi = to / distance;
      const float cos_light = -dot(wi, light.dir);
      if (light.type == LIGHT_AREA) {
        // Radiance x area x cos at the light / r^2: the solid-angle form.
        if (cos_light <= 0.0f) continue;
        radiance = light.radiance * (light.area * cos_light / d2);
      } else {
        if (light.type == LIGHT_SPOT && cos_light < light.spot_cos) continue;
        radiance = light.radiance / d2;
      }
    }
    float3 f_cos;
    float pdf;
    bsdf_eval(sr, sp.Ng, sp.wo, wi, &f_cos, &pdf);
    // Tested before the shadow ray, which is the costly part and could not change a zero.
    if (is_zero(f_cos)) continue;
    if (light.cast_shadow) {
      const float3 o = offset(sp.P, sp.Ng, wi);
      // Ends just short of the light, at 9.999 for a distance of 10, so geometry placed right at
      // the light does not shadow it.
      const float tfar = std::isinf(distance) ? distance : distance * (1.0f - 1e-4f);
      if (scene.occluded(o, wi, tfar)) continue;
    }
    sum += f_cos * radiance;
  }
  return sum;
}

}  // namespace

IntegratorSettings IntegratorSettings::from_scene(const Scene& scene) {
  IntegratorSettings s;
  s.max_bounce = std::max(0, scene.integrator->get<int>("max_bounce"));
  s.min_bounce = std::max(0, scene.integrator->get<int>("min_bounce"));
  // A negative seed wraps round: -1 becomes 4294967295.
  s.seed = static_cast<uint32_t>(scene.integrator->get<int>("seed"));
  s.clamp_direct = scene.integrator->get<float>("sample_clamp_direct");
  s.clamp_indirect = scene.integrator->get<float>("sample_clamp_indirect");
  s.exposure = scene.film->get<float>("exposure");
  s.transparent = scene.background->get<bool>("transparent");
  return s;
}

float4 path_trace_sample(const RenderScene& scene, const IntegratorSettings& settings, int x, int y, int width,
                         int height, uint32_t sample) {
  // The pixel's index in the frame, 203 for (3, 2) at width 100; widened before the multiplication
  // so that large frames do not overflow.
  PathRng rng(settings.seed, static_cast<uint64_t>(y) * static_cast<uint64_t>(width) + static_cast<uint64_t>(x),
              sample);
  const float jx = rng.next(), jy = rng.next();
  float3 o, d;
  camera_ray(scene.camera(), static_cast<float>(x) + jx, static_cast<float>(y) + jy, width, height, &o, &d);
  // The clip range applies to the camera ray only; the loop resets it to 0 and infinity for later
  // rays.
  float tnear = scene.camera().nearclip;
  float tfar = scene.camera().farclip;

  float3 L, throughput{1, 1, 1};
  float alpha = 1.0f;
  ShadingPoint sp;
  ShadingResult sr;
  for (int bounce = 0;; ++bounce) {
    RayHit hit;
    const float limit = bounce == 0 ? settings.clamp_direct : settings.clamp_indirect;
    if (!scene.intersect(o, d, tnear, tfar, &hit)) {
      if (bounce == 0 && settings.transparent) {
        alpha = 0.0f;
        break;
      }
      ShadingPoint bg{};
      bg.wo = -d;
      bg.N = bg.Ng = -d;
      // There is no surface here, so the ray direction stands in for the position a shader may
      // read.
      bg.generated = bg.object = d;
      scene.background().eval(bg, &sr);
      L += clamp_contribution(throughput * sr.emission, limit);
      break;
    }
    scene.shade(hit, o, d, &sp).eval(sp, &sr);
    L += clamp_contribution(throughput * sr.emission, limit);
    if (sr.count == 0) break;
    L += clamp_contribution(throughput * direct_light(scene, sp, sr, rng),
                            bounce == 0 ? settings.clamp_direct : settings.clamp_indirect);
    // Checked after the direct light, so with max_bounce 0 the first hit still gets its emission
    // and lighting.
    if (bounce >= settings.max_bounce) break;
    // Russian roulette past the first bounce (and min_bounce): a path that
    // carries little goes on only sometimes, and then with more weight, so
    // the mean is unchanged and dim paths cost less.
    if (bounce >= std::max(1, settings.min_bounce)) {
      // At a largest channel of 0.25 one path in four goes on, with its throughput multiplied by
      // 4.
      const float survive = std::min(max3(throughput), 1.0f);
      if (rng.next() >= survive) break;
      throughput = throughput / survive;
    }
    const float u0 = rng.next(), u1 = rng.next(), u2 = rng.next();
    BsdfSample bs;
    if (!bsdf_sample(sr, sp.Ng, sp.wo, u0, u1, u2, &bs)) break;
    // bsdf_sample returned true, so pdf is above 0.
    throughput *= bs.f_cos / bs.pdf;
    if (is_zero(throughput)) break;
    o = offset(sp.P, sp.Ng, bs.wi);
    d = bs.wi;
    tnear = 0.0f;
    tfar = std::numeric_limits<float>::infinity();
  }
  L = L * settings.exposure;
  return {L.x, L.y, L.z, alpha};
}

}  // namespace ccl
