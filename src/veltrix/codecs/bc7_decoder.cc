/*
 * Turns one 16-byte BC7 block into 16 RGBA texels. bc7_decode_block takes the mode from the lowest
 * set bit of the first byte and passes the block to a family function, which checks the mode code
 * again before anything is written. Modes other than 6 share decode_fields, a sequential bit
 * parser driven by kBC7Modes, so its reads must stay in the order the fields are stored. Mode 6 is
 * unpacked directly with shifts. No state outlives a call.
 */
#include "veltrix/codecs/bc7_decoder.h"

#include <cstring>

#include "veltrix/codecs/bc7_tables.h"

namespace codecs {
namespace {

// Reads fields least significant bit first from the 128-bit block.
class BitReader {
 public:
  // The words are copied in host byte order, so on a little-endian machine stream bit 0 is bit 0
  // of block[0].
  explicit BitReader(const uint8_t block[16]) {
    std::memcpy(&low_, block, 8);
    std::memcpy(&high_, block + 8, 8);
  }
  // Works bit by bit, so a field may straddle the two words. A width of 0 returns 0 without
  // moving, which is how fields absent from a mode are handled.
  uint32_t read(uint32_t bits) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i, ++position_) {
      const uint64_t word = position_ < 64 ? low_ : high_;
      value |= static_cast<uint32_t>(word >> (position_ & 63) & 1u) << i;
    }
    return value;
  }

 private:
  uint64_t low_ = 0;
  uint64_t high_ = 0;
  uint32_t position_ = 0;
};

bool has_mode_code(uint32_t mode, const uint8_t block[16]) {
  // Mode 2 gives the mask 7 and the code 4, so the low three bits must read 100.
  return mode < 8 && (block[0] & ((2u << mode) - 1u)) == (1u << mode);
}

// Fills the low bits with the value's own top bits, so the extremes map to 0 and 255; the 5-bit
// value 10 becomes 80 | 2 = 82. `bits` must be 4 to 8, or a shift count wraps around.
uint32_t expand(uint32_t value, uint32_t bits) {
  return ((value << (8 - bits)) | (value >> (2 * bits - 8))) & 0xffu;
}

// `weight` runs from 0 to 64 and the 32 rounds to nearest: 10 and 200 at weight 21 give 4662 >> 6
// = 72.
uint32_t interpolate(uint32_t e0, uint32_t e1, uint32_t weight) {
  return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

// The published decoding, driven by the mode's field widths.
void decode_fields(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]) {
  const BC7ModeInfo& info = kBC7Modes[mode];
  BitReader reader(block);
  reader.read(mode + 1);
  const uint32_t partition = reader.read(info.partition_bits);
  const uint32_t rotation = reader.read(info.rotation_bits);
  const uint32_t selection = reader.read(info.selection_bits);

  // endpoints[subset][end][channel], stored bits first.
  uint32_t endpoints[3][2][4] = {};
  // The stream holds one channel for all subsets and both ends before the next channel starts, so
  // the channel loop has to be the outer one.
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t s = 0; s < info.subsets; ++s)
      for (uint32_t e = 0; e < 2; ++e) endpoints[s][e][c] = reader.read(info.color_bits);
  if (info.alpha_bits != 0)
    for (uint32_t s = 0; s < info.subsets; ++s)
      for (uint32_t e = 0; e < 2; ++e) endpoints[s][e][3] = reader.read(info.alpha_bits);

  uint32_t pbits[3][2] = {};
  if (info.endpoint_pbits != 0)
    for (uint32_t s = 0; s < info.subsets; ++s)
      for (uint32_t e = 0; e < 2; ++e) pbits[s][e] = reader.read(1);
  if (info.shared_pbits != 0)
    for (uint32_t s = 0; s < info.subsets; ++s) pbits[s][0] = pbits[s][1] = reader.read(1);

  const bool with_pbit = info.endpoint_pbits != 0 || info.shared_pbits != 0;
  for (uint32_t s = 0; s < info.subsets; ++s)
    for (uint32_t e = 0; e < 2; ++e) {
      for (uint32_t c = 0; c < 3; ++c) {
        // The p-bit is the endpoint's lowest bit and must be appended before the expansion, which
        // then works on one bit more.
        const uint32_t v = with_pbit ? endpoints[s][e][c] << 1 | pbits[s][e] : endpoints[s][e][c];
        endpoints[s][e][c] = expand(v, info.color_bits + (with_pbit ? 1 : 0));
      }
      if (info.alpha_bits == 0) {
        endpoints[s][e][3] = 255;
      } else {
        const uint32_t v = with_pbit ? endpoints[s][e][3] << 1 | pbits[s][e] : endpoints[s][e][3];
        endpoints[s][e][3] = expand(v, info.alpha_bits + (with_pbit ? 1 : 0));
      }
    }

  const uint8_t* subset_of = info.subsets == 2   ? kBC7Partition2[partition]
                             : info.subsets == 3 ? kBC7Partition3[partition]
                                                 : nullptr;
  auto is_anchor = [&](uint32_t texel) {
    if (texel == 0) return true;
    for (uint32_t s = 1; s < info.subsets; ++s)
      if (bc7_anchor(info.subsets, partition, s) == texel) return true;
    return false;
  };
  uint32_t primary[16];
  uint32_t secondary[16] = {};
  // An anchor texel's top index bit is implied to be 0 and not stored. Reading the full width
  // there would shift every later index.
  for (uint32_t i = 0; i < 16; ++i) primary[i] = reader.read(info.index_bits - (is_anchor(i) ? 1 : 0));
  if (info.index_bits2 != 0)
    for (uint32_t i = 0; i < 16; ++i) secondary[i] = reader.read(info.index_bits2 - (i == 0 ? 1 : 0));

  // Which stored index array feeds colour and which alpha.
  uint32_t color_bits = info.index_bits;
  uint32_t alpha_bits = info.index_bits;
  const uint32_t* color_index = primary;
  const uint32_t* alpha_index = primary;
  if (info.index_bits2 != 0) {
    // With two index arrays colour uses the first and alpha the second, unless the selection bit
    // exchanges them; the widths must move along with the arrays.
    alpha_index = secondary;
    alpha_bits = info.index_bits2;
    if (selection != 0) {
      color_index = secondary;
      color_bits = info.index_bits2;
      alpha_index = primary;
      alpha_bits = info.index_bits;
    }
  }
  const uint32_t* color_weights = bc7_weights(color_bits);
  const uint32_t* alpha_weights = bc7_weights(alpha_bits);

  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t s = subset_of != nullptr ? subset_of[i] : 0;
    const uint32_t(&e)[2][4] = endpoints[s];
    uint32_t texel[4];
    for (uint32_t c = 0; c < 3; ++c) texel[c] = interpolate(e[0][c], e[1][c], color_weights[color_index[i]]);
    texel[3] = interpolate(e[0][3], e[1][3], alpha_weights[alpha_index[i]]);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after interpolation
    // because each channel was stored with the other one's precision and indices.
    if (rotation != 0) {
      const uint32_t swapped = texel[rotation - 1];
      texel[rotation - 1] = texel[3];
      texel[3] = swapped;
    }
    for (uint32_t c = 0; c < 4; ++c) pixels[4 * i + c] = static_cast<uint8_t>(texel[c]);
  }
}

}  // namespace

bool bc7_decode_modes_0_2(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]) {
  if ((mode != 0 && mode != 2) || !has_mode_code(mode, block)) return false;
  decode_fields(mode, block, pixels);
  return true;
}

bool bc7_decode_modes_1_3_7(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]) {
  if ((mode != 1 && mode != 3 && mode != 7) || !has_mode_code(mode, block)) return false;
  decode_fields(mode, block, pixels);
  return true;
}

bool bc7_decode_modes_4_5(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]) {
  if ((mode != 4 && mode != 5) || !has_mode_code(mode, block)) return false;
  decode_fields(mode, block, pixels);
  return true;
}

bool bc7_decode_mode_6(const uint8_t block[16], uint8_t pixels[64]) {
  if (!has_mode_code(6, block)) return false;
  // Mode 6 has fixed field positions: 7 mode bits, 7-bit R, G, B, A of both
  // endpoints (bits 7 to 62), two p-bits (63, 64), then 4-bit indices with
  // texel 0's shortened to 3 bits (65 to 127).
  uint64_t low, high;
  std::memcpy(&low, block, 8);
  std::memcpy(&high, block + 8, 8);
  uint32_t e[2][4];
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t k = 0; k < 2; ++k) e[k][c] = static_cast<uint32_t>(low >> (7 + 14 * c + 7 * k) & 0x7f);
  const uint32_t p0 = static_cast<uint32_t>(low >> 63);
  const uint32_t p1 = static_cast<uint32_t>(high & 1);
  for (uint32_t c = 0; c < 4; ++c) {
    // Seven stored bits and the p-bit make a full 8-bit value, so no expansion is needed: 64 with
    // p-bit 1 is 129.
    e[0][c] = e[0][c] << 1 | p0;
    e[1][c] = e[1][c] << 1 | p1;
  }
  uint32_t palette[16][4];
  for (uint32_t i = 0; i < 16; ++i)
    for (uint32_t c = 0; c < 4; ++c) palette[i][c] = interpolate(e[0][c], e[1][c], kBC7Weights4[i]);
  const uint64_t indices = high >> 1;  // 63 bits: texel 0 in 3, the rest in 4
  for (uint32_t i = 0; i < 16; ++i) {
    // After the 3-bit first index, texel i starts at bit 4i - 1: texel 1 at bit 3, texel 15 at bit
    // 59.
    const uint32_t index = i == 0 ? static_cast<uint32_t>(indices & 7) : static_cast<uint32_t>(indices >> (4 * i - 1) & 15);
    for (uint32_t c = 0; c < 4; ++c) pixels[4 * i + c] = static_cast<uint8_t>(palette[index][c]);
  }
  return true;
}

bool bc7_decode_block(const uint8_t block[16], uint8_t pixels[64]) {
  const uint32_t first = block[0];
  // __builtin_ctz is undefined for 0, so this test has to come first. After it the mode is 0 to 7;
  // a first byte of 40 (101000 in binary) gives mode 3.
  if (first == 0) return false;
  const uint32_t mode = static_cast<uint32_t>(__builtin_ctz(first));
  switch (mode) {
    case 0:
    case 2:
      return bc7_decode_modes_0_2(mode, block, pixels);
    case 1:
    case 3:
    case 7:
      return bc7_decode_modes_1_3_7(mode, block, pixels);
    case 4:
    case 5:
      return bc7_decode_modes_4_5(mode, block, pixels);
    default:
      return bc7_decode_mode_6(block, pixels);
  }
}

}  // namespace codecs
