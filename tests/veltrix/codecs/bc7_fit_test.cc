/*
 * Checks the BC7 subset fitter against known answers: rows of the single-colour tables, flat
 * subsets, a two-colour subset with error zero, and the per-texel error function. The trial helper
 * builds parameters for mode 1 or mode 7, each test attaches its own index buffers to a result,
 * and bc7_fit_subset fills that result in place.
 */
#include "veltrix/codecs/bc7_fit.h"

#include <gtest/gtest.h>

#include "veltrix/codecs/bc7_encoder.h"
#include "veltrix/codecs/bc7_tables.h"

namespace codecs {
namespace {

struct Row {
  int c;
  int entry;
  uint16_t error;
  uint8_t low, high;
};

TEST(BC7Fit, SingleColorTableRows) {
  bc7_init_encoder_tables();
  // The entry number is the shared p-bit. For c 0 with p-bit 1 the smallest 7-bit endpoint is 1,
  // which widens to 2, hence error 4; for c 255 with p-bit 0 the largest is 126, which widens to
  // 253, again error 4.
  const Row mode1[] = {{0, 0, 0, 0, 0},     {0, 1, 4, 0, 0},     {127, 0, 0, 21, 59},
                       {127, 1, 0, 19, 62}, {255, 0, 4, 63, 63}, {255, 1, 0, 63, 63}};
  for (const Row& r : mode1) {
    const BC7SingleColorEntry& e = bc7_mode1_single_color()[r.c][r.entry];
    EXPECT_EQ(e.error, r.error) << r.c << "/" << r.entry;
    EXPECT_EQ(e.low, r.low) << r.c << "/" << r.entry;
    EXPECT_EQ(e.high, r.high) << r.c << "/" << r.entry;
  }
  // Bit 0 of the entry number is the low endpoint's p-bit and bit 1 the high one's. For c 0 a set
  // p-bit lifts that endpoint to 4, and index 1 blends 43:21, so entry 1 gives 3 (error 9), entry
  // 2 gives 1 and entry 3 gives 4 (error 16).
  const Row mode7[] = {{0, 0, 0, 0, 0},      {0, 1, 9, 0, 0},      {0, 2, 1, 0, 0},      {0, 3, 16, 0, 0},
                       {128, 0, 0, 23, 1},   {128, 1, 0, 22, 2},   {128, 2, 0, 10, 27},  {128, 3, 0, 9, 28},
                       {255, 0, 16, 31, 31}, {255, 1, 1, 31, 31},  {255, 2, 9, 31, 31},  {255, 3, 0, 31, 31}};
  for (const Row& r : mode7) {
    const BC7SingleColorEntry& e = bc7_mode7_single_color()[r.c][r.entry];
    EXPECT_EQ(e.error, r.error) << r.c << "/" << r.entry;
    EXPECT_EQ(e.low, r.low) << r.c << "/" << r.entry;
    EXPECT_EQ(e.high, r.high) << r.c << "/" << r.entry;
  }
}

BC7SubsetParams trial(uint32_t mode, const RGBA8* texels, uint32_t count) {
  BC7SubsetParams p;
  p.texel_count = count;
  p.texels = texels;
  const uint32_t bits = mode == 1 ? 3 : 2;
  p.index_count = 1u << bits;
  p.index_weights = bc7_weights(bits);
  // Static because the returned parameters keep referring to this table after the call; one slot
  // per mode keeps the two modes from overwriting each other.
  static float terms[2][8][4];
  float(&t)[8][4] = terms[mode == 1];
  for (uint32_t i = 0; i < p.index_count; ++i) {
    const float w = static_cast<float>(p.index_weights[i]) / 64.0f;
    t[i][0] = w * w, t[i][1] = w * (1 - w), t[i][2] = (1 - w) * (1 - w), t[i][3] = w;
  }
  p.weight_terms = t;
  p.endpoint_bits = mode == 1 ? 6 : 5;
  p.channel_weights[0] = 128, p.channel_weights[1] = 64, p.channel_weights[2] = 16, p.channel_weights[3] = 32;
  p.with_alpha = mode == 7;
  p.with_pbits = true;
  p.pbit_per_subset = mode == 1;
  return p;
}

TEST(BC7Fit, IdenticalTexelsTakeTheSingleColorIndex) {
  // Mode 1 looks at colour only, so differing alphas still count as one colour.
  RGBA8 texels[7];
  for (uint32_t i = 0; i < 7; ++i) texels[i] = RGBA8{{127, 3, 200, static_cast<uint8_t>(i)}};
  for (uint32_t mode : {1u, 7u}) {
    if (mode == 7)
      for (RGBA8& t : texels) t.c[3] = 90;
    uint8_t indices[7] = {}, scratch[7] = {};
    BC7SubsetResult result;
    result.indices = indices;
    result.scratch_indices = scratch;
    const BC7SubsetParams params = trial(mode, texels, 7);
    bc7_fit_subset(mode, params, result, BC7EncodeParams{});
    for (uint8_t index : indices) EXPECT_EQ(index, mode == 1 ? 2 : 1) << "mode " << mode;
    if (mode == 1) {
      // c = 127 is exact with either p-bit; p-bit 0 wins the tie.
      EXPECT_EQ(result.pbits[0], 0u);
      // Endpoints 21 and 59 with p-bit 0 widen to 84 and 237; index 2 has weight 18 of 64, so (46
      // * 84 + 18 * 237 + 32) / 64 is 127.
      EXPECT_EQ(result.low.c[0], 21);
      EXPECT_EQ(result.high.c[0], 59);
    }
  }
}

TEST(BC7Fit, ExactEndpointsEndWithErrorZero) {
  // Two colours that 5-bit endpoints with p-bit 0 reproduce exactly.
  RGBA8 texels[8];
  for (uint32_t i = 0; i < 8; ++i) texels[i] = i % 2 ? RGBA8{{0, 0, 0, 0}} : RGBA8{{255, 255, 255, 255}};
  uint8_t indices[8] = {}, scratch[8] = {};
  BC7SubsetResult result;
  result.indices = indices;
  result.scratch_indices = scratch;
  EXPECT_EQ(bc7_fit_subset(7, trial(7, texels, 8), result, BC7EncodeParams{}), 0u);
  EXPECT_EQ(result.error, 0u);
}

TEST(BC7Fit, PerceptualErrorOfEqualColoursIsZeroAndGrowsWithDistance) {
  const uint8_t p[4] = {10, 20, 30, 40};
  const uint32_t same[4] = {10, 20, 30, 40};
  const uint32_t other[4] = {60, 20, 30, 80};
  const uint32_t w[4] = {512, 103, 18, 128};
  EXPECT_EQ(bc7_texel_error(p, same, w, true, true), 0u);
  EXPECT_GT(bc7_texel_error(p, other, w, true, false), 0u);
  // Plain metric: 128 * 50² + 32 * 40².
  const uint32_t plain[4] = {128, 64, 16, 32};
  EXPECT_EQ(bc7_texel_error(p, other, plain, false, true), 128u * 2500 + 32u * 1600);
  // Without alpha the difference of 40 drops out: 320000 instead of 371200.
  EXPECT_EQ(bc7_texel_error(p, other, plain, false, false), 128u * 2500);
}

}  // namespace
}  // namespace codecs
