// Arithmetic on the kit's float3 for the renderer.
#pragma once

#include <algorithm>
#include <cmath>

#include "kits/cycles/math_types.h"
#include "kits/cycles/transform.h"

namespace ccl {

inline float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float3 operator-(float3 a) { return {-a.x, -a.y, -a.z}; }
// Component by component, as for tinting a weight by a colour; `dot` gives the scalar product.
inline float3 operator*(float3 a, float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float3 operator*(float s, float3 a) { return a * s; }
// Multiplies by the reciprocal and does not check for s = 0; normalize tests the length first.
inline float3 operator/(float3 a, float s) { return a * (1.0f / s); }
inline float3& operator+=(float3& a, float3 b) { return a = a + b; }
inline float3& operator*=(float3& a, float3 b) { return a = a * b; }

inline float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float3 cross(float3 a, float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float len(float3 a) { return std::sqrt(dot(a, a)); }
// a / |a|; the zero vector stays zero.
inline float3 normalize(float3 a) {
  const float l = len(a);
  return l > 0.0f ? a / l : a;
}
// Plain mean of the three fields, not a perceptual luminance.
inline float average(float3 a) { return (a.x + a.y + a.z) * (1.0f / 3.0f); }
inline float max3(float3 a) { return std::max(a.x, std::max(a.y, a.z)); }
// An exact test without tolerance: -0 counts as zero, a tiny value or a NaN does not.
inline bool is_zero(float3 a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }
// t = 0 gives a and t = 1 gives b; t is not clamped, so callers keep it in range.
inline float3 mix(float3 a, float3 b, float t) { return a * (1.0f - t) + b * t; }

// The direction v transformed by t's 3 x 3 part (no translation).
inline float3 transform_direction(const Transform& t, float3 v) {
  return {t.x.x * v.x + t.x.y * v.y + t.x.z * v.z, t.y.x * v.x + t.y.y * v.y + t.y.z * v.z,
          t.z.x * v.x + t.z.y * v.y + t.z.z * v.z};
}

// Two unit vectors completing the unit normal n to a right-handed frame.
inline void make_orthonormals(float3 n, float3* a, float3* b) {
  // Taking the sign of n.z keeps the divisor's magnitude at 1 or more, so n = (0, 0, -1) needs no
  // special case: p is 0.5, and the vectors are (1, 0, 0) and (0, -1, 0).
  const float sign = std::copysign(1.0f, n.z);
  const float p = -1.0f / (sign + n.z);
  const float q = n.x * n.y * p;
  *a = {1.0f + sign * n.x * n.x * p, sign * q, -sign * n.x};
  *b = {q, sign + n.y * n.y * p, -n.y};
}

}  // namespace ccl
