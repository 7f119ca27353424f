// The path tracer's records as its OpenCL kernels read them: little-endian,
// IEEE single-precision floats, every width, order and reserved byte fixed.
// The static_asserts below pin the layout the kernels are written against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pathtrace {

// A 3-vector padded to 16 bytes (the kernels' float3). `w` carries no value
// unless a record says so.
struct float3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};

// One face of the scene: per corner its position, texture coordinate (u, v,
// 0) and normal, then the index into the material buffer.
struct Triangle {
  float3 p0;
  float3 uv0;
  float3 n0;
  float3 p1;
  float3 uv1;
  float3 n1;
  float3 p2;
  float3 uv2;
  float3 n2;
  uint32_t material = 0;
  uint32_t reserved[3] = {0, 0, 0};
};

// The three corner positions of a Triangle, for intersection tests.
struct RTTriangle {
  float3 p0;
  float3 p1;
  float3 p2;
};

// A material in five words: diffuse and specular colours (gamma 2.2) with
// their texture slots, the RGBE emission, roughness/metallic and index of
// refraction, transmittance and the emissive and alpha slots. A slot holds a
// texture-table index 0..254; kNoTexture means none.
struct PackedMaterial {
  static constexpr uint32_t kNoTexture = 255;
  uint32_t diffuse = 0;
  uint32_t specular = 0;
  uint32_t emission = 0;
  uint32_t roughness_metallic = 0;
  uint32_t ior_emissive_transmittance_alpha = 0;
};

// A point light (type 0, `position`) or a directional light (type 1,
// `position` is a unit direction).
struct Light {
  float3 position;
  float3 radiance;
  uint32_t type = 0;
  uint32_t reserved[3] = {0, 0, 0};
};

// A texture's first texel in the texel buffer and its size.
struct Texture {
  int32_t first_texel = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t reserved = 0;
};

// The number of lights, then three words of 0.
struct SceneInfo {
  uint32_t light_count = 0;
  uint32_t reserved[3] = {0, 0, 0};
};

// The camera: position, view and up directions, then four scalars the
// ray-generation kernel interprets (field of view, aspect, and two more).
struct Camera {
  float3 position;
  float3 direction;
  float3 up;
  float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Device-only records; the host only sizes buffers with them.
struct Ray {
  float3 origin;
  float3 direction;
};
struct Hit {
  float t = 0.0f;
  float u = 0.0f;
  uint32_t triangle = 0;
  float v = 0.0f;
};

// Texel: red | green << 8 | blue << 16 | alpha << 24.
using Texel = uint32_t;

static_assert(sizeof(float3) == 16 && offsetof(float3, z) == 8 && offsetof(float3, w) == 12);
static_assert(sizeof(Triangle) == 160);
static_assert(offsetof(Triangle, p0) == 0 && offsetof(Triangle, uv0) == 16 && offsetof(Triangle, n0) == 32);
static_assert(offsetof(Triangle, p1) == 48 && offsetof(Triangle, uv1) == 64 && offsetof(Triangle, n1) == 80);
static_assert(offsetof(Triangle, p2) == 96 && offsetof(Triangle, uv2) == 112 && offsetof(Triangle, n2) == 128);
static_assert(offsetof(Triangle, material) == 144 && offsetof(Triangle, reserved) == 148);
static_assert(sizeof(RTTriangle) == 48 && offsetof(RTTriangle, p1) == 16 && offsetof(RTTriangle, p2) == 32);
static_assert(sizeof(PackedMaterial) == 20);
static_assert(offsetof(PackedMaterial, specular) == 4 && offsetof(PackedMaterial, emission) == 8);
static_assert(offsetof(PackedMaterial, roughness_metallic) == 12);
static_assert(offsetof(PackedMaterial, ior_emissive_transmittance_alpha) == 16);
static_assert(sizeof(Light) == 48 && offsetof(Light, radiance) == 16 && offsetof(Light, type) == 32 &&
              offsetof(Light, reserved) == 36);
static_assert(sizeof(Texture) == 16 && offsetof(Texture, width) == 4 && offsetof(Texture, height) == 8);
static_assert(sizeof(SceneInfo) == 16);
static_assert(sizeof(Camera) == 64 && offsetof(Camera, direction) == 16 && offsetof(Camera, up) == 32 &&
              offsetof(Camera, params) == 48);
static_assert(sizeof(Ray) == 32 && offsetof(Ray, direction) == 16);
static_assert(sizeof(Hit) == 16 && offsetof(Hit, u) == 4 && offsetof(Hit, triangle) == 8 && offsetof(Hit, v) == 12);

}  // namespace pathtrace
