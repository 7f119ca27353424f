// Decoding of one 16-byte BC7 block (all eight modes) into 16 RGBA texels.
#pragma once

#include <cstdint>

namespace codecs {

// Decodes `block` into `pixels`: 16 texels in row-major order, R, G, B, A
// each. Returns false, leaving `pixels` untouched, for a first byte of 0 (the
// reserved mode); every other bit pattern decodes.
bool bc7_decode_block(const uint8_t block[16], uint8_t pixels[64]);

// The mode families behind bc7_decode_block. Each returns false without
// writing when `mode` is not one of its modes or the block's low mode + 1
// bits are not that mode's code (mode zero bits, then a one).
bool bc7_decode_modes_0_2(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]);
bool bc7_decode_modes_1_3_7(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]);
bool bc7_decode_modes_4_5(uint32_t mode, const uint8_t block[16], uint8_t pixels[64]);
bool bc7_decode_mode_6(const uint8_t block[16], uint8_t pixels[64]);

}  // namespace codecs
