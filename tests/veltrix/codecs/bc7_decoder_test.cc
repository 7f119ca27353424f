/*
 * Feeds hand-built 16-byte blocks to the BC7 decoder and checks how it picks the mode, what it
 * writes and what it refuses. Output buffers that must stay untouched or be fully overwritten are
 * first filled with 0xab, so either result is visible.
 */
#include "veltrix/codecs/bc7_decoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace codecs {
namespace {

TEST(BC7Decoder, ReservedModeWritesNothing) {
  uint8_t block[16] = {};
  // Byte 0 stays zero, so no mode is named; set bits further on must not be taken for one.
  block[5] = 0xff;
  uint8_t pixels[64];
  std::memset(pixels, 0xab, sizeof pixels);
  EXPECT_FALSE(bc7_decode_block(block, pixels));
  for (uint8_t p : pixels) EXPECT_EQ(p, 0xab);
}

TEST(BC7Decoder, Mode6WithZeroFieldsIsTransparentBlack) {
  uint8_t block[16] = {0x40};
  uint8_t pixels[64];
  std::memset(pixels, 0xab, sizeof pixels);
  EXPECT_TRUE(bc7_decode_block(block, pixels));
  for (uint8_t p : pixels) EXPECT_EQ(p, 0);
}

TEST(BC7Decoder, LowestSetBitNamesTheMode) {
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(37 * i + 11);
  // 0x03 sets bits 0 and 1, and the lower one wins: this is mode 0, not mode 1.
  block[0] = 0x03;
  uint8_t direct[64], family[64];
  ASSERT_TRUE(bc7_decode_block(block, direct));
  ASSERT_TRUE(bc7_decode_modes_0_2(0, block, family));
  EXPECT_EQ(0, std::memcmp(direct, family, 64));
  // Mode 0's texels are opaque; the other families refuse the block.
  for (int t = 0; t < 16; ++t) EXPECT_EQ(direct[4 * t + 3], 255);
  EXPECT_FALSE(bc7_decode_modes_1_3_7(1, block, family));
  EXPECT_FALSE(bc7_decode_modes_4_5(5, block, family));
  EXPECT_FALSE(bc7_decode_mode_6(block, family));
  EXPECT_FALSE(bc7_decode_modes_0_2(1, block, family));
}

TEST(BC7Decoder, RotationSwapsAlphaWithItsChannel) {
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(91 * i + 5);
  for (uint32_t mode : {4u, 5u}) {
    // Rotation sits right after the mode bits.
    block[0] = static_cast<uint8_t>(1u << mode);
    uint8_t plain[64];
    ASSERT_TRUE(bc7_decode_block(block, plain));
    for (uint32_t rotation = 1; rotation < 4; ++rotation) {
      uint8_t rotated_block[16];
      std::memcpy(rotated_block, block, 16);
      // Byte 0 held only the mode bit, so plain has rotation 0. For mode 4 and rotation 2 it
      // becomes 0x10 | 0x40 = 0x50, and alpha trades places with channel 1.
      rotated_block[0] = static_cast<uint8_t>(rotated_block[0] | rotation << (mode + 1));
      uint8_t rotated[64];
      ASSERT_TRUE(bc7_decode_block(rotated_block, rotated));
      for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(rotated[4 * t + rotation - 1], plain[4 * t + 3]) << mode << "/" << rotation << "/" << t;
        EXPECT_EQ(rotated[4 * t + 3], plain[4 * t + rotation - 1]) << mode << "/" << rotation << "/" << t;
      }
    }
  }
}

}  // namespace
}  // namespace codecs
