// The Armv8 AES backend: AESE + AESMC per round, 1, 4, 8 or 16 independent
// blocks interleaved to hide the instruction latency. Built only for
// aarch64, with the crypto extension enabled for this file alone; used only
// when base::has_armv8_aes() answers true.
#include <arm_neon.h>

#include "base/aes.h"
#include "base/aes_blocks.h"

namespace crypto {
namespace {

// Encrypts W blocks held in registers with the schedule's round keys.
template <int W>
inline void encrypt_registers(const AESKeySchedule* schedule, uint8x16_t (&blocks)[W]) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(schedule->round_keys);
  const int rounds = schedule->rounds;
  for (int round = 0; round < rounds - 1; ++round) {
    const uint8x16_t key = vld1q_u8(rk + 16 * round);
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) blocks[j] = vaesmcq_u8(vaeseq_u8(blocks[j], key));
  }
  const uint8x16_t penultimate = vld1q_u8(rk + 16 * (rounds - 1));
  const uint8x16_t last = vld1q_u8(rk + 16 * rounds);
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) blocks[j] = veorq_u8(vaeseq_u8(blocks[j], penultimate), last);
}

void encrypt_block(const AESKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]) {
  uint8x16_t block[1] = {vld1q_u8(in)};
  encrypt_registers<1>(schedule, block);
  vst1q_u8(out, block[0]);
}

template <int W>
void encrypt_blocks(const AESKeySchedule* schedule, const uint8_t* src, uint8_t* dst,
                    const uint8_t* post) {
  uint8x16_t blocks[W];
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) blocks[j] = vld1q_u8(src + 16 * j);
  encrypt_registers<W>(schedule, blocks);
  if (post != nullptr) {
    // Every post block is loaded before the first store: dst may equal post.
    uint8x16_t mask[W];
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) mask[j] = vld1q_u8(post + 16 * j);
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) blocks[j] = veorq_u8(blocks[j], mask[j]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) vst1q_u8(dst + 16 * j, blocks[j]);
}

template <int W>
void xex_blocks(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out,
                const uint8_t* tweaks) {
  uint8x16_t blocks[W];
  uint8x16_t t[W];
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) {
    t[j] = vld1q_u8(tweaks + 16 * j);
    blocks[j] = veorq_u8(vld1q_u8(in + 16 * j), t[j]);
  }
  encrypt_registers<W>(schedule, blocks);
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) vst1q_u8(out + 16 * j, veorq_u8(blocks[j], t[j]));
}

constexpr AESBackend kArmv8Backend = {
    encrypt_block,
    {nullptr, encrypt_blocks<4>, encrypt_blocks<8>, encrypt_blocks<16>},
    {advance_counters<1>, advance_counters<4>, advance_counters<8>, advance_counters<16>},
    {xex_blocks<1>, xex_blocks<4>, xex_blocks<8>, xex_blocks<16>},
    {advance_tweaks<1>, advance_tweaks<4>, advance_tweaks<8>, advance_tweaks<16>},
    {true, true, true, true},
    "armv8",
};

}  // namespace

namespace armv8 {
const AESBackend* backend() { return &kArmv8Backend; }
}  // namespace armv8

}  // namespace crypto
