/*
 * Checks the 32-bit words that material packing hands to the renderer: colours as three bytes
 * under a texture slot, emission with a shared exponent, and scalars interleaved with slots. The
 * material tests start from a zeroed material, set what they need and compare whole words, so a
 * byte in the wrong place fails like a wrong value. The tests share no state.
 */
#include "veltrix/workload/gpu/path-tracer/material_packing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "veltrix/check_exception.h"

namespace pathtrace {
namespace {

// Starts the colours and scalars at 0, so a non-zero colour or scalar byte in a packed word comes
// from what the test itself sets.
tinyobj::material_t blank_material() {
  tinyobj::material_t m;
  for (int c = 0; c < 3; ++c) m.diffuse[c] = m.specular[c] = m.emission[c] = m.transmittance[c] = 0.0f;
  m.roughness = m.metallic = m.ior = 0.0f;
  return m;
}

// Values worked by hand: 0.5^2.2 * 255 = 55.49; 1 = 0.5 * 2^1, s = 128;
// 10 = 0.625 * 2^4, s = 16; 0.1 = 0.8 * 2^-3, s = 2048, 0.1 * 2048 = 204.8.
TEST(MaterialPackingTest, RgbeTable) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float r, g, b;
    uint32_t word;
  } cases[] = {
      {1.0f, 0.5f, 0.25f, 0x81204080u},
      {10.0f, 10.0f, 10.0f, 0x84A0A0A0u},
      {0.5f, 0.0f, 0.0f, 0x80000080u},
      {0.0f, 0.0f, 0.0f, 0u},
      {1e-33f, 5e-33f, 0.0f, 0u},
      // Negative exponents: the top byte is e + 128 below 0x80.
      {0.1f, 0.0f, 0.0f, 0x7D0000CCu},
      {0.0f, 0.0f, 1e-30f, 0x1DA20000u},
      // Negative and NaN components count as 0.
      {-4.0f, 0.5f, kNaN, 0x80008000u},
      // Beyond 2^127 the exponent byte would overflow: held at its top.
      {kInf, 0.0f, 0.0f, 0xFF0000FFu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pack_rgbe(c.r, c.g, c.b), c.word) << std::hex << c.r << " " << c.g << " " << c.b;
}

TEST(MaterialPackingTest, MaterialWords) {
  tinyobj::material_t m = blank_material();
  m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 0.5f;
  m.specular[0] = 1.0f;
  m.specular[1] = 2.0f;   // clamped to 255
  m.specular[2] = -1.0f;  // powf gives NaN: 0
  m.emission[0] = 1.0f;
  m.emission[1] = 0.5f;
  m.emission[2] = 0.25f;
  m.roughness = 0.5f;
  m.metallic = 1.0f;
  m.ior = 1.5f;
  m.transmittance[0] = 0.25f;
  MaterialTextures t;
  t.specular = 3;
  t.roughness = 1;
  t.alpha = 0;
  const PackedMaterial p = pack_material(m, t);
  EXPECT_EQ(p.diffuse, 0xFF373737u);
  EXPECT_EQ(p.specular, 0x0300FFFFu);
  EXPECT_EQ(p.emission, 0x81204080u);
  // From the low byte up: 0.5 * 255 = 127.5 cut to 0x7F, roughness slot 1, metallic 1 as 0xFF,
  // then 0xFF for the metallic slot left unset.
  EXPECT_EQ(p.roughness_metallic, 0xFFFF017Fu);
  // An index of refraction of 10 fills its byte, so 1.5 gives 1.5 * 25.5 = 38.25, cut to 0x26.
  // Transmittance 0.25 gives 63.75, cut to 0x3F.
  EXPECT_EQ(p.ior_emissive_transmittance_alpha, 0x003FFF26u);

  const struct {
    float ior;
    uint32_t byte;
  } iors[] = {{1.5f, 38}, {10.0f, 255}, {11.0f, 255}, {1e30f, 255}, {-2.0f, 0}, {0.0f, 0}};
  for (const auto& c : iors) {
    m.ior = c.ior;
    EXPECT_EQ(pack_material(m, {}).ior_emissive_transmittance_alpha & 0xFF, c.byte) << c.ior;
  }
}

TEST(MaterialPackingTest, RejectsSlotsBeyondOneByte) {
  MaterialTextures t;
  // 256 needs a ninth bit; cut to one byte it would read as slot 0, a valid texture.
  t.metallic = 256;
  EXPECT_THROW(pack_material(blank_material(), t), veltrix::CheckException);
}

}  // namespace
}  // namespace pathtrace
