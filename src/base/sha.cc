/*
 * Computes SHA-1 and SHA-256 digests piece by piece or in one call. The portable compressions work
 * on whole 64-byte blocks and update the chaining value; the twin wrappers pass them as template
 * arguments to the shared streaming code. The public update and final calls go through sha1_body()
 * or sha256_body(), which choose between those wrappers and the Armv8 ones. Progress is kept in
 * the caller's context, so init must come first, then the updates in message order, then final.
 */
#include "base/sha.h"

#include "base/cpu_features.h"
#include "base/sha_engine.h"

namespace crypto {
namespace {

// n must stay within 1..31: at 0 the opposite shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Every round is spelled out and the message schedule is a rolling window of
// 16 words, so the working values stay in registers.
void sha1_compress_twin(uint32_t* state, const uint8_t* p, size_t count) {
  for (; count > 0; --count, p += 64) {
    // Sixteen words suffice because the recurrence reaches back at most 16 places: for i = 16,
    // SCHEDULE combines w[13], w[8], w[2] and w[0], then overwrites w[0], which no later round
    // needs.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// w[i & 15] becomes W[i] = rotl(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16], 1).
#define SCHEDULE(i) \
  (w[(i) & 15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// One round without moving the five values: u collects the new leading value and x is rotated in
// place. The rotation must come last, as the sum needs the old x. (x & (y ^ z)) ^ z picks y's bit
// where x is 1, else z's.
#define R0(v, x, y, z, u, i) \
  u += ((x & (y ^ z)) ^ z) + w[i] + 0x5A827999u + rotl(v, 5); x = rotl(x, 30);
// Same function and constant as R0, but the word now comes from SCHEDULE, which writes to w; each
// index must therefore be expanded once, in rising order.
#define R1(v, x, y, z, u, i) \
  u += ((x & (y ^ z)) ^ z) + SCHEDULE(i) + 0x5A827999u + rotl(v, 5); x = rotl(x, 30);
#define R2(v, x, y, z, u, i) \
  u += (x ^ y ^ z) + SCHEDULE(i) + 0x6ED9EBA1u + rotl(v, 5); x = rotl(x, 30);
#define R3(v, x, y, z, u, i) \
  u += (((x | y) & z) | (x & y)) + SCHEDULE(i) + 0x8F1BBCDCu + rotl(v, 5); x = rotl(x, 30);
#define R4(v, x, y, z, u, i) \
  u += (x ^ y ^ z) + SCHEDULE(i) + 0xCA62C1D6u + rotl(v, 5); x = rotl(x, 30);

    // The argument list turns by one place per round instead of the values being shifted: round 0
    // leaves its result in e, so round 1 names e first. After five rounds the names are back in
    // place, and since 80 is a multiple of 5, a to e match state[0] to state[4] again at the end.
    R0(a,b,c,d,e,0); R0(e,a,b,c,d,1); R0(d,e,a,b,c,2); R0(c,d,e,a,b,3); R0(b,c,d,e,a,4);
    R0(a,b,c,d,e,5); R0(e,a,b,c,d,6); R0(d,e,a,b,c,7); R0(c,d,e,a,b,8); R0(b,c,d,e,a,9);
    R0(a,b,c,d,e,10); R0(e,a,b,c,d,11); R0(d,e,a,b,c,12); R0(c,d,e,a,b,13); R0(b,c,d,e,a,14);
    R0(a,b,c,d,e,15); R1(e,a,b,c,d,16); R1(d,e,a,b,c,17); R1(c,d,e,a,b,18); R1(b,c,d,e,a,19);
    R2(a,b,c,d,e,20); R2(e,a,b,c,d,21); R2(d,e,a,b,c,22); R2(c,d,e,a,b,23); R2(b,c,d,e,a,24);
    R2(a,b,c,d,e,25); R2(e,a,b,c,d,26); R2(d,e,a,b,c,27); R2(c,d,e,a,b,28); R2(b,c,d,e,a,29);
    R2(a,b,c,d,e,30); R2(e,a,b,c,d,31); R2(d,e,a,b,c,32); R2(c,d,e,a,b,33); R2(b,c,d,e,a,34);
    R2(a,b,c,d,e,35); R2(e,a,b,c,d,36); R2(d,e,a,b,c,37); R2(c,d,e,a,b,38); R2(b,c,d,e,a,39);
    R3(a,b,c,d,e,40); R3(e,a,b,c,d,41); R3(d,e,a,b,c,42); R3(c,d,e,a,b,43); R3(b,c,d,e,a,44);
    R3(a,b,c,d,e,45); R3(e,a,b,c,d,46); R3(d,e,a,b,c,47); R3(c,d,e,a,b,48); R3(b,c,d,e,a,49);
    R3(a,b,c,d,e,50); R3(e,a,b,c,d,51); R3(d,e,a,b,c,52); R3(c,d,e,a,b,53); R3(b,c,d,e,a,54);
    R3(a,b,c,d,e,55); R3(e,a,b,c,d,56); R3(d,e,a,b,c,57); R3(c,d,e,a,b,58); R3(b,c,d,e,a,59);
    R4(a,b,c,d,e,60); R4(e,a,b,c,d,61); R4(d,e,a,b,c,62); R4(c,d,e,a,b,63); R4(b,c,d,e,a,64);
    R4(a,b,c,d,e,65); R4(e,a,b,c,d,66); R4(d,e,a,b,c,67); R4(c,d,e,a,b,68); R4(b,c,d,e,a,69);
    R4(a,b,c,d,e,70); R4(e,a,b,c,d,71); R4(d,e,a,b,c,72); R4(c,d,e,a,b,73); R4(b,c,d,e,a,74);
    R4(a,b,c,d,e,75); R4(e,a,b,c,d,76); R4(d,e,a,b,c,77); R4(c,d,e,a,b,78); R4(b,c,d,e,a,79);
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4
#undef SCHEDULE

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

// Indexed by round number. sha_arm64.cc holds its own copy, and the two must stay equal or the
// bodies would give different digests.
constexpr uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void sha256_compress_twin(uint32_t* state, const uint8_t* p, size_t count) {
  const uint32_t* k = kSha256RoundConstants;
  for (; count > 0; --count, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

#define SIGMA0(x) (rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22))
#define SIGMA1(x) (rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25))
// The last term is a plain shift that fills with zeros, whereas SIGMA0 and SIGMA1 rotate in all
// three terms.
#define GAMMA0(x) (rotr(x, 7) ^ rotr(x, 18) ^ ((x) >> 3))
#define GAMMA1(x) (rotr(x, 17) ^ rotr(x, 19) ^ ((x) >> 10))
// w[i & 15] becomes W[i] = σ1(W[i-2]) + W[i-7] + σ0(W[i-15]) + W[i-16].
#define SCHEDULE(i)                                                             \
  (w[(i) & 15] += GAMMA1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + \
                  GAMMA0(w[((i) + 1) & 15]))
// The order of the statements matters: h first gathers the sum that d also needs, d takes it, and
// only then are SIGMA0 and the majority of a, b and c added, making h the next round's a. word
// appears once because SCHEDULE(i) changes w at each expansion.
#define ROUND(a, b, c, d, e, f, g, h, i, word)                   \
  h += SIGMA1(e) + (((f ^ g) & e) ^ g) + k[i] + (word); \
  d += h;                                                       \
  h += SIGMA0(a) + (((a | b) & c) | (a & b));
#define P0(a, b, c, d, e, f, g, h, i) ROUND(a, b, c, d, e, f, g, h, i, w[i])
#define P1(a, b, c, d, e, f, g, h, i) ROUND(a, b, c, d, e, f, g, h, i, SCHEDULE(i))

    // Round 0 leaves the new a in h and the new e in d, so round 1 names h first. The names come
    // full circle every eight rounds, so after 64 they line up with state[0] to state[7].
    P0(a,b,c,d,e,f,g,h,0); P0(h,a,b,c,d,e,f,g,1); P0(g,h,a,b,c,d,e,f,2); P0(f,g,h,a,b,c,d,e,3);
    P0(e,f,g,h,a,b,c,d,4); P0(d,e,f,g,h,a,b,c,5); P0(c,d,e,f,g,h,a,b,6); P0(b,c,d,e,f,g,h,a,7);
    P0(a,b,c,d,e,f,g,h,8); P0(h,a,b,c,d,e,f,g,9); P0(g,h,a,b,c,d,e,f,10); P0(f,g,h,a,b,c,d,e,11);
    P0(e,f,g,h,a,b,c,d,12); P0(d,e,f,g,h,a,b,c,13); P0(c,d,e,f,g,h,a,b,14); P0(b,c,d,e,f,g,h,a,15);
    P1(a,b,c,d,e,f,g,h,16); P1(h,a,b,c,d,e,f,g,17); P1(g,h,a,b,c,d,e,f,18); P1(f,g,h,a,b,c,d,e,19);
    P1(e,f,g,h,a,b,c,d,20); P1(d,e,f,g,h,a,b,c,21); P1(c,d,e,f,g,h,a,b,22); P1(b,c,d,e,f,g,h,a,23);
    P1(a,b,c,d,e,f,g,h,24); P1(h,a,b,c,d,e,f,g,25); P1(g,h,a,b,c,d,e,f,26); P1(f,g,h,a,b,c,d,e,27);
    P1(e,f,g,h,a,b,c,d,28); P1(d,e,f,g,h,a,b,c,29); P1(c,d,e,f,g,h,a,b,30); P1(b,c,d,e,f,g,h,a,31);
    P1(a,b,c,d,e,f,g,h,32); P1(h,a,b,c,d,e,f,g,33); P1(g,h,a,b,c,d,e,f,34); P1(f,g,h,a,b,c,d,e,35);
    P1(e,f,g,h,a,b,c,d,36); P1(d,e,f,g,h,a,b,c,37); P1(c,d,e,f,g,h,a,b,38); P1(b,c,d,e,f,g,h,a,39);
    P1(a,b,c,d,e,f,g,h,40); P1(h,a,b,c,d,e,f,g,41); P1(g,h,a,b,c,d,e,f,42); P1(f,g,h,a,b,c,d,e,43);
    P1(e,f,g,h,a,b,c,d,44); P1(d,e,f,g,h,a,b,c,45); P1(c,d,e,f,g,h,a,b,46); P1(b,c,d,e,f,g,h,a,47);
    P1(a,b,c,d,e,f,g,h,48); P1(h,a,b,c,d,e,f,g,49); P1(g,h,a,b,c,d,e,f,50); P1(f,g,h,a,b,c,d,e,51);
    P1(e,f,g,h,a,b,c,d,52); P1(d,e,f,g,h,a,b,c,53); P1(c,d,e,f,g,h,a,b,54); P1(b,c,d,e,f,g,h,a,55);
    P1(a,b,c,d,e,f,g,h,56); P1(h,a,b,c,d,e,f,g,57); P1(g,h,a,b,c,d,e,f,58); P1(f,g,h,a,b,c,d,e,59);
    P1(e,f,g,h,a,b,c,d,60); P1(d,e,f,g,h,a,b,c,61); P1(c,d,e,f,g,h,a,b,62); P1(b,c,d,e,f,g,h,a,63);
#undef P0
#undef P1
#undef ROUND
#undef SCHEDULE
#undef GAMMA1
#undef GAMMA0
#undef SIGMA1
#undef SIGMA0

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace

namespace twin {

// The Armv8 body uses the same template with another compression, which keeps a context
// interchangeable between the two.
int sha1_update(SHA1Context* context, const void* data, int length) {
  return sha1_update_with<sha1_compress_twin>(context, data, length);
}

int sha1_final(SHA1Context* context, uint8_t digest[20]) {
  return sha1_final_with<sha1_compress_twin>(context, digest);
}

int sha256_update(SHA256Context* context, const void* data, int length) {
  return sha256_update_with<sha256_compress_twin>(context, data, length);
}

int sha256_final(SHA256Context* context, uint8_t digest[32]) {
  return sha256_final_with<sha256_compress_twin>(context, digest);
}

}  // namespace twin

int sha1_init(SHA1Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->state[4] = 0xC3D2E1F0;
  context->count_low = 0;
  context->count_high = 0;
  context->buffered = 0;
  context->block = nullptr;
  return 1;
}

SHA1Body sha1_body() {
#if defined(__aarch64__)
  // Asked before the pointers are handed out, because SHA instructions on a processor without them
  // raise an illegal-instruction fault.
  if (base::has_armv8_sha1()) return {armv8::sha1_update, armv8::sha1_final, "armv8"};
#endif
  return {twin::sha1_update, twin::sha1_final, "twin"};
}

SHA256Body sha256_body() {
#if defined(__aarch64__)
  // A separate query from SHA-1's, so the two digests may run on different bodies.
  if (base::has_armv8_sha2()) return {armv8::sha256_update, armv8::sha256_final, "armv8"};
#endif
  return {twin::sha256_update, twin::sha256_final, "twin"};
}

// Each call asks for the body anew; the feature record is computed once.
int sha1_update(SHA1Context* context, const void* data, int length) {
  return sha1_body().update(context, data, length);
}

int sha1_final(SHA1Context* context, uint8_t digest[20]) {
  return sha1_body().final(context, digest);
}

// A length of 0 or less gives the digest of the empty message. The context is local, so concurrent
// calls share no hashing state.
uint8_t* sha1(const void* data, int length, uint8_t digest[20]) {
  SHA1Context context;
  sha1_init(&context);
  sha1_update(&context, data, length);
  sha1_final(&context, digest);
  return digest;
}

std::string sha1_hex(const std::string& text) {
  uint8_t digest[20];
  sha1(text.data(), static_cast<int>(text.size()), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(40, '0');
  for (int i = 0; i < 20; ++i) {
    // High half first: byte 0xA9 at i = 0 writes 'a' to hex[0] and '9' to hex[1].
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return hex;
}

int sha256_init(SHA256Context* context) {
  static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Copies all eight words; unlike sha1_init there is no block pointer to clear.
  std::memcpy(context->state, kInitial, sizeof(kInitial));
  context->count_low = 0;
  context->count_high = 0;
  context->buffered = 0;
  return 1;
}

int sha256_update(SHA256Context* context, const void* data, int length) {
  return sha256_body().update(context, data, length);
}

int sha256_final(SHA256Context* context, uint8_t digest[32]) {
  return sha256_body().final(context, digest);
}

uint8_t* sha256(const void* data, int length, uint8_t digest[32]) {
  SHA256Context context;
  sha256_init(&context);
  sha256_update(&context, data, length);
  sha256_final(&context, digest);
  return digest;
}

}  // namespace crypto
