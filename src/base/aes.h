// AES encryption (FIPS-197, 128/192/256-bit keys) and the modes built on it:
// counter (SP 800-38A), ECB, XEX with IEEE 1619 tweak arithmetic, GCM
// without additional data (SP 800-38D) and a parallel counter mode.
// Encryption only; counter mode is its own inverse.
//
// Three backends give identical bytes: the twin on lookup tables, one on the
// Armv8 AES instructions (aarch64 builds) and one on AES-NI (x86 builds), the
// last two with 4/8/16 blocks interleaved. The functions without a backend
// argument take the instruction one when the processor has it at the time of
// the call.
//
// Counter block: bytes 0-7 are never changed; bytes 8-15 are a big-endian
// 64-bit block counter that wraps modulo 2^64 without touching byte 7.
// Tweak: a 128-bit number with byte 0 least significant; multiplying by
// alpha shifts it left by one and folds a carry out of bit 127 as 0x87.
//
// Refused with base::CheckException: keys other than 16, 24 or 32 bytes
// (128, 192, 256 bits), and XEX or GCM lengths that are not a multiple of 16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Encryption round keys. Word i holds w[i] of FIPS-197 with its four bytes in
// memory in the standard's order, so round key r is the 16 bytes of
// round_keys[4r..4r+3]. 128- and 192-bit keys fill 44 and 52 words.
struct AESKeySchedule {
  uint32_t round_keys[60];
  int rounds;  // 10, 12 or 14
};

// Block widths of the backend entries: index 0..3 = 1, 4, 8, 16 blocks.
inline constexpr int kAesWidths[4] = {1, 4, 8, 16};

// The block primitives of one backend. Entries that a backend lacks are null.
struct AESBackend {
  // out = E(in), one block.
  void (*encrypt_block)(const AESKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]);
  // Index 1..3 (4, 8, 16 blocks): dst block j = E(src block j) XOR post block j,
  // no XOR when post is null. Every src and post block is read before any dst
  // block is written, so dst may equal post. Index 0 is unused.
  void (*encrypt_blocks[4])(const AESKeySchedule* schedule, const uint8_t* src, uint8_t* dst,
                            const uint8_t* post);
  // Index i: advances kAesWidths[i] adjacent counter blocks by kAesWidths[i] each.
  void (*advance_counters[4])(uint8_t* counters);
  // Index i, W = kAesWidths[i]: out block j = E(in block j XOR T_j) XOR T_j for
  // the W tweaks at `tweaks`; every input is read before any output is written.
  void (*xex_blocks[4])(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out,
                        const uint8_t* tweaks);
  // Index i: multiplies kAesWidths[i] adjacent tweaks by alpha^kAesWidths[i] each.
  void (*advance_tweaks[4])(uint8_t* tweaks);
  // has_width[i]: the entries of width kAesWidths[i] exist (index 0 always).
  bool has_width[4];
  // "twin", "armv8" or "aesni".
  const char* name;
};

// Lookup tables, width 1 only: any processor; the oracle of the others.
namespace twin {
const AESBackend* backend();
}  // namespace twin

#if defined(__aarch64__)
// Armv8 AES, widths 1, 4, 8, 16: only when base::has_armv8_aes().
namespace armv8 {
const AESBackend* backend();
}  // namespace armv8
#endif

#if defined(__x86_64__)
// AES-NI, widths 1, 4, 8, 16: only when base::has_aesni().
namespace aesni {
const AESBackend* backend();
}  // namespace aesni
#endif

// The backend the functions without a backend argument use right now: the
// instruction one where the processor has it, else the twin.
const AESBackend* aes_active_backend();

// Expands a key of key_bytes (16, 24 or 32) into `schedule`; returns 1.
int aes_expand_key(AESKeySchedule* schedule, const uint8_t* key, size_t key_bytes);

// Counter block for block `index`: eight zero bytes, then index big-endian.
void aes_ctr_set_counter(uint8_t counter[16], uint64_t index);

// One block, active backend; returns 1.
int aes_encrypt_block(const AESKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]);

// ECB over the whole blocks of `length` bytes with a raw key of key_bits
// (128, 192, 256); bytes after the last whole block are neither read nor
// written. Returns 1.
int aes_ecb(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key, size_t key_bits);
int aes_ecb_with_backend(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key,
                         size_t key_bits, const AESBackend* backend);

// Counter mode over `length` bytes (any length, in == out allowed) with a raw
// key of key_bits. On return `counter` has advanced by ceil(length / 16): the
// rest of a partial last keystream block is dropped. Returns 1.
int aes_ctr(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key, size_t key_bits,
            uint8_t counter[16]);
int aes_ctr_with_backend(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key,
                         size_t key_bits, uint8_t counter[16], const AESBackend* backend);

// Counter mode with an expanded key, active backend. Returns 1.
int aes_ctr_scheduled(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out,
                      size_t length, uint8_t counter[16]);

// XEX over whole blocks (length a multiple of 16): out = E(in XOR T) XOR T,
// T multiplied by alpha after each block; `tweak` holds the next block's
// tweak on return. Active backend. Returns 1.
int aes_xts(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
            uint8_t tweak[16]);

// GCM encryption without additional data, always on the twin:
// J0 = iv bytes 0-14 then 01 (pass a 96-bit IV followed by three zero bytes).
// `length` must be a multiple of 16. Writes the ciphertext and the 16-byte
// tag; length 0 writes no output and gives the tag E(J0). Returns 1.
int aes_gcm(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
            const uint8_t iv[16], uint8_t tag[16]);

// Counter mode spread over the task library's threads: the same bytes as
// counter mode over the whole buffer from the counter (nonce bytes 0-7 then
// eight zero bytes). Reads only nonce bytes 0-7 and leaves the nonce alone.
// Any length up to the address space; 0 does nothing. The calling thread's
// floating-point control register is restored on return, also when an
// exception passes.
void aes_ctr_encrypt_tbb(const uint8_t* key, size_t key_bytes, const uint8_t* nonce,
                         const uint8_t* in, uint8_t* out, size_t length);

// The mode cores with an explicit backend (semantics as above). Each returns 1.
int ecb_encrypt(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
                const AESBackend* backend);
int ctr_encrypt(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
                uint8_t counter[16], const AESBackend* backend);
int xts_encrypt(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
                uint8_t tweak[16], const AESBackend* backend);

}  // namespace crypto
