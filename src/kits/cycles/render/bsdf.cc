/*
 * Evaluates and samples a surface's mix of diffuse and GGX closures. bsdf_sample picks one closure
 * by weight, draws a direction from it and hands that to bsdf_eval, which sums the response of the
 * closures and mixes their pdfs by the same weights. The drawing code and the pdfs must describe
 * the same distributions, or dividing f_cos by pdf is biased.
 */
#include "kits/cycles/render/bsdf.h"

#include <cmath>
#include <numbers>

#include "kits/cycles/render/vector_math.h"

namespace ccl {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float ggx_d(float cos_h, float alpha) {
  const float a2 = alpha * alpha;
  const float c2 = cos_h * cos_h;
  const float t = c2 * (a2 - 1.0f) + 1.0f;
  return a2 / (kPi * t * t);
}

float ggx_g1(float cos_v, float alpha) {
  const float c2 = cos_v * cos_v;
  const float tan2 = (1.0f - c2) / std::max(c2, 1e-12f);
  return 2.0f / (1.0f + std::sqrt(1.0f + alpha * alpha * tan2));
}

// One closure's bsdf x cos and pdf; wo and wi on the side of the normal.
void eval_closure(const Closure& c, float3 wo, float3 wi, float3* f_cos, float* pdf) {
  const float cos_i = dot(c.N, wi);
  const float cos_o = dot(c.N, wo);
  *f_cos = {};
  *pdf = 0.0f;
  // Either direction at or below the closure's own normal gives zero, which also keeps cos_o above
  // 0 for the division below.
  if (cos_i <= 0.0f || cos_o <= 0.0f) return;
  if (c.type == CLOSURE_DIFFUSE) {
    *f_cos = c.weight * (cos_i / kPi);
    *pdf = cos_i / kPi;
    return;
  }
  const float3 h = normalize(wi + wo);
  const float cos_h = dot(c.N, h);
  const float wo_h = dot(wo, h);
  if (cos_h <= 0.0f || wo_h <= 0.0f) return;
  const float d = ggx_d(cos_h, c.alpha);
  const float g = ggx_g1(cos_i, c.alpha) * ggx_g1(cos_o, c.alpha);
  *f_cos = c.weight * (d * g / (4.0f * cos_o));
  *pdf = d * cos_h / (4.0f * wo_h);
}

}  // namespace

void bsdf_eval(const ShadingResult& sr, float3 Ng, float3 wo, float3 wi, float3* f_cos, float* pdf) {
  *f_cos = {};
  *pdf = 0.0f;
  // Light from behind the surface never reaches its front.
  if (dot(Ng, wi) <= 0.0f) return;
  const float total = sr.pick_total;
  if (total <= 0.0f) return;
  for (int i = 0; i < sr.count; ++i) {
    float3 f;
    float p;
    eval_closure(sr.closures[i], wo, wi, &f, &p);
    *f_cos += f;
    *pdf += p * sr.closures[i].pick / total;
  }
}

bool bsdf_sample(const ShadingResult& sr, float3 Ng, float3 wo, float u0, float u1, float u2, BsdfSample* out) {
  const float total = sr.pick_total;
  if (total <= 0.0f) return false;
  // The last closure stands in when rounding leaves acc at or below u0. With picks 1 and 3, u0 =
  // 0.2 takes the first (0.2 < 0.25) and 0.6 the second.
  int pick = sr.count - 1;
  float acc = 0.0f;
  for (int i = 0; i < sr.count; ++i) {
    acc += sr.closures[i].pick / total;
    if (u0 < acc) {
      pick = i;
      break;
    }
  }
  const Closure& c = sr.closures[pick];
  float3 t, b;
  make_orthonormals(c.N, &t, &b);
  const float phi = 2.0f * kPi * u2;
  float sin_phi, cos_phi;
  ::sincosf(phi, &sin_phi, &cos_phi);
  if (c.type == CLOSURE_DIFFUSE) {
    // A uniform disk point lifted onto the hemisphere: its cosine is sqrt(1 - u1), which matches
    // the cos / pi pdf in eval_closure.
    const float r = std::sqrt(u1);
    out->wi = t * (r * cos_phi) + b * (r * sin_phi) + c.N * std::sqrt(std::max(0.0f, 1.0f - u1));
  } else {
    // Draws a half vector with density ggx_d x cos_h, about which wo is then mirrored. With alpha
    // = 0.5 and u1 = 0.5, tan2 is 0.25 and cos_h about 0.894.
    const float tan2 = c.alpha * c.alpha * u1 / std::max(1.0f - u1, 1e-7f);
    const float cos_h = 1.0f / std::sqrt(1.0f + tan2);
    const float sin_h = std::sqrt(std::max(0.0f, 1.0f - cos_h * cos_h));
    const float3 h = t * (sin_h * cos_phi) + b * (sin_h * sin_phi) + c.N * cos_h;
    out->wi = h * (2.0f * dot(wo, h)) - wo;
  }
  out->wi = normalize(out->wi);
  // The direction was drawn around c.N, so it may fall below Ng; bsdf_eval then leaves pdf at 0
  // and the sample is refused.
  bsdf_eval(sr, Ng, wo, out->wi, &out->f_cos, &out->pdf);
  return out->pdf > 0.0f && !is_zero(out->f_cos);
}

}  // namespace ccl
