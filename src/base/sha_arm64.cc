// SHA-1 and SHA-256 compressions on the Armv8 SHA instructions. Built only
// for aarch64, with the crypto extension enabled for this file alone; runs
// only when the feature queries report the instructions.
#include <arm_neon.h>

#include "base/sha.h"
#include "base/sha_engine.h"

namespace crypto {
namespace {

// vrev32q_u8 reverses the bytes within each lane, turning 01 02 03 04 into the word 0x01020304
// that SHA's big-endian input calls for; p needs no alignment.
inline uint32x4_t load_message(const uint8_t* p) {
  return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
}

// Twenty groups of four rounds: choose (0-19), parity (20-39), majority
// (40-59), parity (60-79). w holds the next four schedule vectors.
void sha1_compress_armv8(uint32_t* state, const uint8_t* p, size_t count) {
  static constexpr uint32_t kRoundConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  // a sits in lane 0, while e travels in a separate scalar because the SHA-1 instructions take it
  // that way.
  uint32x4_t abcd = vld1q_u32(state);
  uint32_t e = state[4];
  for (; count > 0; --count, p += 64) {
    const uint32x4_t abcd_start = abcd;
    const uint32_t e_start = e;
    uint32x4_t w[4] = {load_message(p), load_message(p + 16), load_message(p + 32),
                       load_message(p + 48)};
#pragma GCC unroll 20
    for (int group = 0; group < 20; ++group) {
      // group / 5 changes the constant every 20 rounds: groups 5 to 9 use entry 1. The sum must be
      // taken before w[group & 3] is overwritten below.
      const uint32x4_t wk = vaddq_u32(w[group & 3], vdupq_n_u32(kRoundConstants[group / 5]));
      // After four rounds e is the group's first a rotated by 30.
      const uint32_t e_next = vsha1h_u32(vgetq_lane_u32(abcd, 0));
      if (group < 5) {
        abcd = vsha1cq_u32(abcd, e, wk);
      } else if (group < 10 || group >= 15) {
        // Parity serves groups 5-9 and 15-19 alike; only the constant differs.
        abcd = vsha1pq_u32(abcd, e, wk);
      } else {
        abcd = vsha1mq_u32(abcd, e, wk);
      }
      e = e_next;
      // The slot just used is refilled with the words for four groups later: group 0 turns
      // W[0..15] into W[16..19], read by group 4. Group 15 produces W[76..79], so the last four
      // groups have nothing to compute.
      if (group < 16) {
        w[group & 3] = vsha1su1q_u32(
            vsha1su0q_u32(w[group & 3], w[(group + 1) & 3], w[(group + 2) & 3]),
            w[(group + 3) & 3]);
      }
    }
    abcd = vaddq_u32(abcd, abcd_start);
    e += e_start;
  }
  // The state stays in local vectors from block to block and is stored once; a count of 0 writes
  // back what was loaded.
  vst1q_u32(state, abcd);
  state[4] = e;
}

alignas(16) constexpr uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Sixteen groups of four rounds; abcd and efgh are the two state halves.
void sha256_compress_armv8(uint32_t* state, const uint8_t* p, size_t count) {
  uint32x4_t abcd = vld1q_u32(state);
  uint32x4_t efgh = vld1q_u32(state + 4);
  for (; count > 0; --count, p += 64) {
    const uint32x4_t abcd_start = abcd;
    const uint32x4_t efgh_start = efgh;
    uint32x4_t w[4] = {load_message(p), load_message(p + 16), load_message(p + 32),
                       load_message(p + 48)};
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      const uint32x4_t wk = vaddq_u32(w[group & 3], vld1q_u32(kSha256RoundConstants + 4 * group));
      // vsha256h2q_u32 needs abcd as it was before these four rounds, but the next line overwrites
      // it.
      const uint32x4_t abcd_before = abcd;
      abcd = vsha256hq_u32(abcd, efgh, wk);
      efgh = vsha256h2q_u32(efgh, abcd_before, wk);
      // Group 11 fills its slot with W[60..63], which group 15 consumes, so later groups skip the
      // schedule.
      if (group < 12) {
        // su0 adds σ0(W[i-15]) to W[i-16]; su1 then adds W[i-7] and σ1(W[i-2]) from the two newest
        // vectors.
        w[group & 3] = vsha256su1q_u32(vsha256su0q_u32(w[group & 3], w[(group + 1) & 3]),
                                       w[(group + 2) & 3], w[(group + 3) & 3]);
      }
    }
    abcd = vaddq_u32(abcd, abcd_start);
    efgh = vaddq_u32(efgh, efgh_start);
  }
  vst1q_u32(state, abcd);
  vst1q_u32(state + 4, efgh);
}

}  // namespace

namespace armv8 {

int sha1_update(SHA1Context* context, const void* data, int length) {
  return sha1_update_with<sha1_compress_armv8>(context, data, length);
}

int sha1_final(SHA1Context* context, uint8_t digest[20]) {
  return sha1_final_with<sha1_compress_armv8>(context, digest);
}

int sha256_update(SHA256Context* context, const void* data, int length) {
  return sha256_update_with<sha256_compress_armv8>(context, data, length);
}

int sha256_final(SHA256Context* context, uint8_t digest[32]) {
  return sha256_final_with<sha256_compress_armv8>(context, digest);
}

}  // namespace armv8

}  // namespace crypto
