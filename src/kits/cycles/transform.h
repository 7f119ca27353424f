// Affine 3 x 4 transforms, stored as three rows; the implied fourth row is
// (0, 0, 0, 1).
#pragma once

#include "kits/cycles/math_types.h"

namespace ccl {

struct Transform {
  float4 x, y, z;
  friend bool operator==(const Transform&, const Transform&) = default;
};

// Rows (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0).
Transform transform_identity();

// a x b, both taken as 4 x 4 matrices with the last row (0, 0, 0, 1).
Transform operator*(const Transform& a, const Transform& b);

// Translation by t.
Transform transform_translate(float3 t);

// Scale by s along the axes (zeros allowed: the result is singular).
Transform transform_scale(float3 s);

// Right-handed rotation by `angle` radians about `axis`, which need not be
// unit length. A zero or non-finite axis length gives the identity rather
// than a matrix of NaNs.
Transform transform_rotate(float angle, float3 axis);

// The point p transformed (rotation, scale and translation).
float3 transform_point(const Transform& t, float3 p);

}  // namespace ccl
