// Packing of MTL material values into the path tracer's 20-byte materials.
#pragma once

#include <cstdint>

#include <tiny_obj_loader.h>

#include "veltrix/workload/gpu/path-tracer/scene_records.h"

namespace pathtrace {

// x clamped to [0, 1], times 255, truncated; NaN gives 0.
uint32_t unit_byte(float x);

// The shared-exponent RGBE word of a colour: mantissa bytes red, green, blue
// in bits 0-23 and the exponent + 128 in bits 24-31. Negative and NaN
// components count as 0; the word is 0 when the largest component is below
// 1e-32. Components at or above 2^127, whose exponent would not fit its
// byte, are held just below it.
uint32_t pack_rgbe(float red, float green, float blue);

// Texture-table indices of a material's slots (PackedMaterial::kNoTexture
// for none), in the order the importer looks them up.
struct MaterialTextures {
  uint32_t diffuse = PackedMaterial::kNoTexture;
  uint32_t specular = PackedMaterial::kNoTexture;
  uint32_t roughness = PackedMaterial::kNoTexture;
  uint32_t metallic = PackedMaterial::kNoTexture;
  uint32_t emissive = PackedMaterial::kNoTexture;
  uint32_t alpha = PackedMaterial::kNoTexture;
};

// The packed words of `material`: Kd and Ks raised to 2.2, Ke as RGBE, Pr,
// Pm, Ni (clamped to [0, 10], times 25.5) and the first Tf component, with
// the slots of `textures` (each must be at most 255).
PackedMaterial pack_material(const tinyobj::material_t& material, const MaterialTextures& textures);

}  // namespace pathtrace
