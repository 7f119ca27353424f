// SHA-1 and SHA-256 message digests (FIPS 180-4).
//
// Every call picks its body anew: the Armv8 SHA instructions when the
// processor has them, the twin otherwise. Both give the same digests and
// share the context layout, so one context may see both.
#pragma once

#include <cstdint>
#include <string>

namespace crypto {

struct SHA1Context {
  uint32_t state[5];    // chaining value H0..H4
  uint32_t count_low;   // message length in bits, low half
  uint32_t count_high;  // high half, carried into when the low half wraps
  int32_t buffered;     // bytes waiting in `buffer`, 0..63
  // The block the compression reads next: `buffer` or a block of the
  // caller's data (whole blocks are hashed in place).
  const uint8_t* block;
  uint8_t buffer[64];  // partial block; padding during final
};

struct SHA256Context {
  uint32_t state[8];    // chaining value H0..H7
  uint32_t count_low;   // message length in bits, low half
  uint32_t count_high;  // high half
  int32_t buffered;     // bytes waiting in `buffer`, 0..63
  uint8_t buffer[64];   // every input byte passes through here
};

// Streaming SHA-1: init, any number of updates, final once. Each returns 1.
// A length of 0 or less adds nothing; bytes past `length` are never read.
// The context is not reset by final; hashing again needs a new init.
int sha1_init(SHA1Context* context);
int sha1_update(SHA1Context* context, const void* data, int length);
int sha1_final(SHA1Context* context, uint8_t digest[20]);

// One-shot SHA-1 of `length` bytes into `digest`; returns `digest`.
uint8_t* sha1(const void* data, int length, uint8_t digest[20]);

// SHA-1 of the bytes of `text` as 40 lower-case hexadecimal digits.
// `text` must be shorter than 2^31 bytes.
std::string sha1_hex(const std::string& text);

// Streaming SHA-256, same contract as the SHA-1 functions.
int sha256_init(SHA256Context* context);
int sha256_update(SHA256Context* context, const void* data, int length);
int sha256_final(SHA256Context* context, uint8_t digest[32]);

// One-shot SHA-256 of `length` bytes into `digest`; returns `digest`.
uint8_t* sha256(const void* data, int length, uint8_t digest[32]);

// The bodies of the streaming calls, callable directly so that they can be
// compared.

// Portable, any processor; the oracle of the others.
namespace twin {
int sha1_update(SHA1Context* context, const void* data, int length);
int sha1_final(SHA1Context* context, uint8_t digest[20]);
int sha256_update(SHA256Context* context, const void* data, int length);
int sha256_final(SHA256Context* context, uint8_t digest[32]);
}  // namespace twin

#if defined(__aarch64__)
// Armv8 SHA: the sha1_ bodies only when has_armv8_sha1, the sha256_ ones when has_armv8_sha2.
namespace armv8 {
int sha1_update(SHA1Context* context, const void* data, int length);
int sha1_final(SHA1Context* context, uint8_t digest[20]);
int sha256_update(SHA256Context* context, const void* data, int length);
int sha256_final(SHA256Context* context, uint8_t digest[32]);
}  // namespace armv8
#endif

// One instruction set's streaming bodies and its name.
struct SHA1Body {
  int (*update)(SHA1Context* context, const void* data, int length);
  int (*final)(SHA1Context* context, uint8_t digest[20]);
  const char* name;
};
struct SHA256Body {
  int (*update)(SHA256Context* context, const void* data, int length);
  int (*final)(SHA256Context* context, uint8_t digest[32]);
  const char* name;
};

// The bodies for the running processor: Armv8 where it has the extension,
// else the twin.
SHA1Body sha1_body();
SHA256Body sha256_body();

}  // namespace crypto
