// The x86 AES backend: AESENC per round, 1, 4, 8 or 16 independent blocks
// interleaved to hide the instruction latency. Built only for x86-64, with
// AES-NI enabled for this file alone; used only when base::has_aesni()
// answers true. Byte for byte the twin's results.
#include <immintrin.h>

#include "base/aes.h"
#include "base/aes_blocks.h"

namespace crypto {
namespace {

// Encrypts W blocks held in registers with the schedule's round keys.
template <int W>
inline void encrypt_registers(const AESKeySchedule* schedule, __m128i (&blocks)[W]) {
  const auto* rk = reinterpret_cast<const __m128i*>(schedule->round_keys);
  const int rounds = schedule->rounds;
  const __m128i first = _mm_loadu_si128(rk);
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) blocks[j] = _mm_xor_si128(blocks[j], first);
  for (int round = 1; round < rounds; ++round) {
    const __m128i key = _mm_loadu_si128(rk + round);
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) blocks[j] = _mm_aesenc_si128(blocks[j], key);
  }
  const __m128i last = _mm_loadu_si128(rk + rounds);
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) blocks[j] = _mm_aesenclast_si128(blocks[j], last);
}

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void encrypt_block(const AESKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]) {
  __m128i block[1] = {load(in)};
  encrypt_registers<1>(schedule, block);
  store(out, block[0]);
}

template <int W>
void encrypt_blocks(const AESKeySchedule* schedule, const uint8_t* src, uint8_t* dst,
                    const uint8_t* post) {
  __m128i blocks[W];
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) blocks[j] = load(src + 16 * j);
  encrypt_registers<W>(schedule, blocks);
  if (post != nullptr) {
    // Every post block is loaded before the first store: dst may equal post.
    __m128i mask[W];
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) mask[j] = load(post + 16 * j);
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) blocks[j] = _mm_xor_si128(blocks[j], mask[j]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) store(dst + 16 * j, blocks[j]);
}

template <int W>
void xex_blocks(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out,
                const uint8_t* tweaks) {
  __m128i blocks[W];
  __m128i t[W];
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) {
    t[j] = load(tweaks + 16 * j);
    blocks[j] = _mm_xor_si128(load(in + 16 * j), t[j]);
  }
  encrypt_registers<W>(schedule, blocks);
#pragma GCC unroll 16
  for (int j = 0; j < W; ++j) store(out + 16 * j, _mm_xor_si128(blocks[j], t[j]));
}

constexpr AESBackend kX86Backend = {
    encrypt_block,
    {nullptr, encrypt_blocks<4>, encrypt_blocks<8>, encrypt_blocks<16>},
    {advance_counters<1>, advance_counters<4>, advance_counters<8>, advance_counters<16>},
    {xex_blocks<1>, xex_blocks<4>, xex_blocks<8>, xex_blocks<16>},
    {advance_tweaks<1>, advance_tweaks<4>, advance_tweaks<8>, advance_tweaks<16>},
    {true, true, true, true},
    "aesni",
};

}  // namespace

namespace aesni {
const AESBackend* backend() { return &kX86Backend; }
}  // namespace aesni

}  // namespace crypto
