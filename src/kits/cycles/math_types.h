// Small value types of the ray-tracing kit: 2-, 3- and 4-float vectors.
#pragma once

namespace ccl {

struct float2 {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const float2&, const float2&) = default;
};

struct float3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  friend bool operator==(const float3&, const float3&) = default;
};

struct float4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  friend bool operator==(const float4&, const float4&) = default;
};

inline float3 make_float3(float x, float y, float z) { return {x, y, z}; }

}  // namespace ccl
