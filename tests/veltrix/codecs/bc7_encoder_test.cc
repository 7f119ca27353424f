/*
 * Checks the BC7 packer and encoder by decoding their blocks again. For the packer, random records
 * are turned into expected colours by record_colours, a separate calculation that the decoded
 * block must match exactly. For the encoder, random or hand-made pixels go in, and the tests look
 * at the mode chosen, the returned alpha flag and, where the mode can be exact, the pixels.
 * Generators have fixed seeds, so each run sees the same blocks.
 */
#include "veltrix/codecs/bc7_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "veltrix/codecs/bc7_decoder.h"
#include "veltrix/codecs/bc7_tables.h"

namespace codecs {
namespace {

// The mode is the position of the lowest set bit, so 0x40 gives 6. block[0] must not be zero,
// because __builtin_ctz(0) is undefined.
uint32_t mode_of(const uint8_t block[16]) { return static_cast<uint32_t>(__builtin_ctz(block[0])); }

// Each channel varies by up to spread around one random base and is clamped: base 250 with spread
// 20 draws 230 to 270 and stores at most 255. A small spread gives smooth blocks, a large one
// noisy blocks. Without opaque, alpha varies like the colours and may still reach 255.
void random_block(std::mt19937& rng, uint8_t pixels[64], bool opaque, int spread) {
  const int base[4] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                       static_cast<int>(rng() % 256)};
  for (int t = 0; t < 16; ++t)
    for (int c = 0; c < 4; ++c) {
      const int v = base[c] + static_cast<int>(rng() % static_cast<uint32_t>(2 * spread + 1)) - spread;
      pixels[4 * t + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  if (opaque)
    for (int t = 0; t < 16; ++t) pixels[4 * t + 3] = 255;
}

// Widens a field to 8 bits by repeating its top bits below it, so that the largest value becomes
// 255. With 5 bits, 16 becomes 128 | 4 = 132. bits must be 4 to 8, or a shift count goes negative.
uint32_t expand(uint32_t v, uint32_t bits) { return ((v << (8 - bits)) | (v >> (2 * bits - 8))) & 0xff; }

// The colour each texel of `r` stands for, computed from the record as it is
// before the packer turns any subset around.
void record_colours(const BC7BlockResult& r, uint8_t out[64]) {
  const BC7ModeInfo& info = kBC7Modes[r.mode];
  const bool pbit = info.endpoint_pbits || info.shared_pbits;
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t s = info.subsets == 2 ? kBC7Partition2[r.partition][t] : 0;
    const uint32_t pl = r.pbits[s][0];
    // With a shared p-bit both endpoints use slot 0, and slot 1 is ignored.
    const uint32_t ph = info.shared_pbits ? r.pbits[s][0] : r.pbits[s][1];
    for (int c = 0; c < 4; ++c) {
      const uint32_t bits = c < 3 ? info.color_bits : info.alpha_bits;
      if (bits == 0) {
        // A mode that stores no alpha decodes as opaque.
        out[4 * t + c] = 255;
        continue;
      }
      // With a second index set, alpha is interpolated by its own indices and the colours by the
      // first set.
      const bool separate = c == 3 && info.index_bits2 != 0;
      // The p-bit is appended as the lowest bit, so the field is one bit wider when expanded: a
      // 7-bit 100 with p-bit 1 becomes 201.
      const uint32_t lo = pbit ? expand(r.low[s].c[c] << 1 | pl, bits + 1) : expand(r.low[s].c[c], bits);
      const uint32_t hi = pbit ? expand(r.high[s].c[c] << 1 | ph, bits + 1) : expand(r.high[s].c[c], bits);
      const uint32_t w = separate ? bc7_weights(info.index_bits2)[r.alpha_indices[t]]
                                  : bc7_weights(info.index_bits)[r.indices[t]];
      // Weights run from 0 to 64, and 32 rounds to nearest: between 0 and 255 a weight of 32 gives
      // (8160 + 32) >> 6 = 128.
      out[4 * t + c] = static_cast<uint8_t>(((64 - w) * lo + w * hi + 32) >> 6);
    }
  }
}

TEST(BC7Pack, DecodesToTheRecordsColoursWhateverTheAnchorIndices) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    BC7BlockResult r;
    const uint32_t modes[4] = {1, 5, 6, 7};
    r.mode = modes[round % 4];
    const BC7ModeInfo& info = kBC7Modes[r.mode];
    r.partition = info.subsets == 2 ? rng() % 64 : 0;
    for (uint32_t t = 0; t < 16; ++t) {
      // Indices are drawn from the full range, also at the anchor texels, whose top bit the format
      // does not store. There the packer has to swap the endpoints and mirror the indices: a 4-bit
      // 9 becomes 6 and the colours stay the same.
      r.indices[t] = static_cast<uint8_t>(rng() % (1u << info.index_bits));
      if (info.index_bits2) r.alpha_indices[t] = static_cast<uint8_t>(rng() % (1u << info.index_bits2));
    }
    for (uint32_t s = 0; s < info.subsets; ++s) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t bits = c < 3 ? info.color_bits : info.alpha_bits;
        // A channel without bits gets a range of 1, so its field is always 0.
        const uint32_t top = bits ? (1u << bits) : 1u;
        r.low[s].c[c] = static_cast<uint8_t>(rng() % top);
        r.high[s].c[c] = static_cast<uint8_t>(rng() % top);
      }
      r.pbits[s][0] = rng() % 2;
      r.pbits[s][1] = info.endpoint_pbits ? rng() % 2 : 0;
    }
    uint8_t expected[64], block[16], decoded[64];
    record_colours(r, expected);
    bc7_pack_block(block, r);
    EXPECT_EQ(mode_of(block), r.mode);
    ASSERT_TRUE(bc7_decode_block(block, decoded));
    ASSERT_EQ(0, std::memcmp(expected, decoded, 64)) << "round " << round << " mode " << r.mode;
  }
}

TEST(BC7Encode, OpaqueBlocksUseModes6And1AndDecodeOpaque) {
  std::mt19937 rng(1);
  BC7EncodeParams params;
  bool seen[8] = {};
  for (int round = 0; round < 300; ++round) {
    uint8_t pixels[64], block[16], decoded[64];
    random_block(rng, pixels, true, round % 3 == 0 ? 120 : 20);
    EXPECT_FALSE(bc7_encode_block(block, pixels, params));
    // This has to come before mode_of, which needs a set bit in the first byte.
    ASSERT_NE(block[0], 0);
    const uint32_t mode = mode_of(block);
    seen[mode] = true;
    EXPECT_TRUE(mode == 6 || mode == 1) << mode;
    ASSERT_TRUE(bc7_decode_block(block, decoded));
    for (int t = 0; t < 16; ++t) ASSERT_EQ(decoded[4 * t + 3], 255) << "round " << round;
  }
  // Both modes must turn up, or the loop would also pass for an encoder that only ever picks one
  // of them.
  EXPECT_TRUE(seen[1] && seen[6]);

  // One texel with alpha 254 takes the alpha path.
  uint8_t pixels[64], block[16];
  random_block(rng, pixels, true, 40);
  // The return value tells whether the block took the alpha path; a single texel just below 255 is
  // enough.
  pixels[4 * 9 + 3] = 254;
  EXPECT_TRUE(bc7_encode_block(block, pixels, params));
}

TEST(BC7Encode, PartitionLimitZeroKeepsMode6) {
  std::mt19937 rng(2);
  BC7EncodeParams params;
  // Mode 1 splits the block into two subsets, so with no partitions to try only mode 6 is left for
  // opaque blocks, even noisy ones.
  params.partition_limit = 0;
  for (int round = 0; round < 100; ++round) {
    uint8_t pixels[64], block[16];
    random_block(rng, pixels, true, 120);
    bc7_encode_block(block, pixels, params);
    EXPECT_EQ(mode_of(block), 6u);
  }
}

TEST(BC7Encode, ModeDecisionsForAlphaBlocks) {
  BC7EncodeParams params;
  uint8_t pixels[64], block[16], decoded[64];
  // Even channels: mode 6 with p-bit 0 is exact, so it is kept.
  for (int t = 0; t < 16; ++t) std::memcpy(pixels + 4 * t, "\x0a\x14\x1e\x64", 4);
  EXPECT_TRUE(bc7_encode_block(block, pixels, params));
  EXPECT_EQ(mode_of(block), 6u);
  ASSERT_TRUE(bc7_decode_block(block, decoded));
  EXPECT_EQ(0, std::memcmp(decoded, pixels, 64));

  // Black and white at alpha 200: mode 6 cannot give white and alpha 200 one
  // p-bit, mode 5 is exact with both alpha endpoints 200.
  for (int t = 0; t < 16; ++t) {
    const uint8_t v = t % 3 ? 255 : 0;
    const uint8_t texel[4] = {v, v, v, 200};
    std::memcpy(pixels + 4 * t, texel, 4);
  }
  EXPECT_TRUE(bc7_encode_block(block, pixels, params));
  EXPECT_EQ(mode_of(block), 5u);
  ASSERT_TRUE(bc7_decode_block(block, decoded));
  EXPECT_EQ(0, std::memcmp(decoded, pixels, 64));

  // Without modes 5 and 7 every alpha block is mode 6.
  params.alpha_mode5 = params.alpha_mode7 = false;
  // The pixels are still those that chose mode 5 above, so only the switches can account for the
  // change.
  EXPECT_TRUE(bc7_encode_block(block, pixels, params));
  EXPECT_EQ(mode_of(block), 6u);
}

TEST(BC7Encode, AlphaBlocksUseModes6To7AndNoBlockStartsWithZero) {
  std::mt19937 rng(3);
  BC7EncodeParams params;
  bool seen[8] = {};
  for (int round = 0; round < 600; ++round) {
    uint8_t pixels[64], block[16];
    random_block(rng, pixels, false, round % 2 ? 100 : 12);
    // Sharp two-region blocks favour mode 7.
    if (round % 5 == 0)
      for (int t = 0; t < 16; ++t)
        if (kBC7Partition2[round % 64][t]) pixels[4 * t + 3] = static_cast<uint8_t>(pixels[4 * t + 3] ^ 0x80);
    // Clamping can push alpha to 255, and a block with 255 throughout would count as opaque.
    // Fixing texel 0 guarantees the alpha path.
    if (pixels[3] == 255) pixels[3] = 0;
    EXPECT_TRUE(bc7_encode_block(block, pixels, params));
    ASSERT_NE(block[0], 0);
    const uint32_t mode = mode_of(block);
    seen[mode] = true;
    EXPECT_TRUE(mode >= 5 && mode <= 7) << mode;
  }
  EXPECT_TRUE(seen[5] && seen[6] && seen[7]);
}

TEST(BC7Encode, PerceptualWeights) {
  BC7EncodeParams params;
  params.perceptual_error = true;
  uint32_t w[4];
  bc7_effective_weights(params, w);
  EXPECT_EQ(w[0], 512u);
  EXPECT_EQ(w[1], 103u);  // trunc(256 * 0.40322658)
  // The product is about 18.59, so this value tells truncation from rounding, which would give 19.
  EXPECT_EQ(w[2], 18u);   // trunc(64 * 0.29042318)
  EXPECT_EQ(w[3], 128u);
}

}  // namespace
}  // namespace codecs
