/*
 * Quantizes floating-point MTL values into the 32-bit words of a packed material. Colours and
 * scalars become bytes, emission becomes a shared-exponent word, and texture slots fill the
 * remaining bytes. Clamping happens before each conversion to an integer, so negative, NaN and
 * oversized values stay inside their own byte.
 */
#include "veltrix/workload/gpu/path-tracer/material_packing.h"

#include <algorithm>
#include <cmath>

#include "veltrix/check_exception.h"

namespace pathtrace {
namespace {

// Colour words: three bytes of the gamma-2.2 colour and the texture slot.
uint32_t pack_colour(const float colour[3], uint32_t texture) {
  uint32_t word = texture << 24;
  // A negative component makes pow return NaN, which unit_byte turns into 0.
  for (int c = 0; c < 3; ++c) word |= unit_byte(std::pow(colour[c], 2.2f)) << (8 * c);
  return word;
}

// Non-negative and finite, below 2^127 so that the exponent byte holds.
float rgbe_component(float x) {
  // frexp gives this value the exponent 127, stored as 255; 2^127 itself would need 256.
  static const float kLargest = std::nextafter(0x1p127f, 0.0f);
  if (!(x > 0.0f)) return 0.0f;
  return std::min(x, kLargest);
}

}  // namespace

uint32_t unit_byte(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 1.0f) return 255;
  return static_cast<uint32_t>(x * 255.0f);
}

uint32_t pack_rgbe(float red, float green, float blue) {
  const float c[3] = {rgbe_component(red), rgbe_component(green), rgbe_component(blue)};
  const float m = std::max({c[0], c[1], c[2]});
  // Also catches black, which would otherwise divide by zero below.
  if (m < 1e-32f) return 0;
  int e = 0;
  const float f = std::frexp(m, &e);
  // For (1, 0.5, 0.25), frexp gives f = 0.5 and e = 1, so s is 128, the bytes are 128, 64 and 32,
  // and the exponent byte is 129.
  const float s = f * 256.0f / m;
  uint32_t word = 0;
  for (int i = 0; i < 3; ++i) word |= std::min(static_cast<uint32_t>(c[i] * s), 255u) << (8 * i);
  // e lies in [-106, 127], so e + 128 is one byte; shifting the unsigned sum
  // avoids shifting a negative exponent.
  return word | static_cast<uint32_t>(e + 128) << 24;
}

PackedMaterial pack_material(const tinyobj::material_t& material, const MaterialTextures& textures) {
  // A larger slot would spill into neighbouring bits or lose its top bits when shifted.
  for (uint32_t slot : {textures.diffuse, textures.specular, textures.roughness, textures.metallic,
                        textures.emissive, textures.alpha})
    VELTRIX_CHECK(slot <= PackedMaterial::kNoTexture);
  PackedMaterial packed;
  packed.diffuse = pack_colour(material.diffuse, textures.diffuse);
  packed.specular = pack_colour(material.specular, textures.specular);
  packed.emission = pack_rgbe(material.emission[0], material.emission[1], material.emission[2]);
  packed.roughness_metallic = unit_byte(material.roughness) | textures.roughness << 8 |
                              unit_byte(material.metallic) << 16 | textures.metallic << 24;
  // NaN and negative values become 0. The cap of 10 maps to exactly 255, and 1.5 gives 38.25,
  // stored as 38.
  const float ior = material.ior > 0.0f ? std::min(material.ior, 10.0f) : 0.0f;
  packed.ior_emissive_transmittance_alpha = static_cast<uint32_t>(ior * 25.5f) | textures.emissive << 8 |
                                            unit_byte(material.transmittance[0]) << 16 |
                                            textures.alpha << 24;
  return packed;
}

}  // namespace pathtrace
