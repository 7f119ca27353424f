/*
 * Builds and composes affine matrices that act on column vectors, so in a * b the point goes
 * through b first and a second. The product is formed one row of a at a time, with the fourth
 * column also taking a's translation.
 */
#include "kits/cycles/transform.h"

#include <cmath>

namespace ccl {
namespace {

float row_times_column(const float4& row, const Transform& b, int column) {
  // Indexing from the x member relies on float4 holding x, y, z, w contiguously in that order;
  // column must be 0 to 3.
  const float* bx = &b.x.x;
  const float* by = &b.y.x;
  const float* bz = &b.z.x;
  // The implied last row of b is (0, 0, 0, 1).
  return row.x * bx[column] + row.y * by[column] + row.z * bz[column] + (column == 3 ? row.w : 0.0f);
}

float4 multiply_row(const float4& row, const Transform& b) {
  return {row_times_column(row, b, 0), row_times_column(row, b, 1), row_times_column(row, b, 2),
          row_times_column(row, b, 3)};
}

}  // namespace

Transform transform_identity() { return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}; }

Transform operator*(const Transform& a, const Transform& b) {
  return {multiply_row(a.x, b), multiply_row(a.y, b), multiply_row(a.z, b)};
}

Transform transform_translate(float3 t) { return {{1, 0, 0, t.x}, {0, 1, 0, t.y}, {0, 0, 1, t.z}}; }

Transform transform_scale(float3 s) { return {{s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}}; }

Transform transform_rotate(float angle, float3 axis) {
  const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  // The negated test also catches a NaN length, which a plain length <= 0 would let through to the
  // divisions.
  if (!(length > 0.0f) || !std::isfinite(length)) return transform_identity();
  const float x = axis.x / length, y = axis.y / length, z = axis.z / length;
  const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
  // For axis (0, 0, 1) and a quarter turn, c is about 0 and s about 1, so the first two rows come
  // out near (0, -1, 0) and (1, 0, 0): x turns to y.
  return {{x * x * t + c, x * y * t - z * s, x * z * t + y * s, 0},
          {x * y * t + z * s, y * y * t + c, y * z * t - x * s, 0},
          {x * z * t - y * s, y * z * t + x * s, z * z * t + c, 0}};
}

float3 transform_point(const Transform& t, float3 p) {
  return {t.x.x * p.x + t.x.y * p.y + t.x.z * p.z + t.x.w, t.y.x * p.x + t.y.y * p.y + t.y.z * p.z + t.y.w,
          t.z.x * p.x + t.z.y * p.y + t.z.z * p.z + t.z.w};
}

}  // namespace ccl
