/*
 * Computes the AES tables at compile time, builds the table-driven twin backend on them, and runs
 * the ECB, counter, XEX and GCM modes. A key is first expanded into an AESKeySchedule, which the
 * modes then only read. The ECB, counter and XEX cores share one shape: the widest usable
 * interleaved width takes the bulk, then a one-block loop finishes, starting from the counter or
 * tweak the bulk part wrote back. GCM calls the twin's block functions directly. The other entry
 * points expand a raw key, pick a backend, or both, and forward to a core.
 */
#include "base/aes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/aes_blocks.h"
#include "base/check_exception.h"
#include "base/cpu_features.h"

namespace crypto {
namespace {

// --- FIPS-197 tables, computed at compile time --------------------------

constexpr uint8_t xtime(uint8_t x) {
  // Multiplies by x in GF(2^8): a bit leaving bit 7 is folded back as 0x1b. So 0x57 gives 0xae,
  // and 0xae gives 0x5c ^ 0x1b = 0x47.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add product: a doubles for each bit of b and is added where that bit is set. For a =
// 0x57 and b = 3 this is 0x57 ^ 0xae = 0xf9.
constexpr uint8_t gf_multiply_bytes(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b; b >>= 1, a = xtime(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse as x^254 (0 maps to 0), then the affine map.
    uint8_t inverse = 1;
    for (int i = 0; i < 254; ++i) inverse = gf_multiply_bytes(inverse, static_cast<uint8_t>(x));
    if (x == 0) inverse = 0;
    uint8_t s = inverse;
    for (int shift = 1; shift <= 4; ++shift) {
      // Adds the inverse rotated left by 1 to 4 bits. For x = 1 the inverse is 1, the sum is 0x1f,
      // and 0x1f ^ 0x63 gives the entry 0x7c.
      s ^= static_cast<uint8_t>((inverse << shift) | (inverse >> (8 - shift)));
    }
    box[x] = s ^ 0x63;
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();

// n must be 1 to 31: with n = 0 the right shift would be by 32, which is undefined. That is why
// make_round_tables treats row 0 separately.
constexpr uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Round table r: S-box then MixColumns for a byte in row r, as a column
// word whose row 0 is the least significant byte.
constexpr std::array<std::array<uint32_t, 256>, 4> make_round_tables() {
  std::array<std::array<uint32_t, 256>, 4> tables{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    // The MixColumns factors 2, 1, 1, 3 from row 0 down. For x = 0, s is 0x63 and the word is
    // 0xa56363c6.
    const uint32_t column = uint32_t{xtime(s)} | (uint32_t{s} << 8) | (uint32_t{s} << 16) |
                            (uint32_t{static_cast<uint8_t>(xtime(s) ^ s)} << 24);
    // Moving down one row rotates the factors by one byte, so table 1 holds 0x6363c6a5 for x = 0.
    for (int r = 0; r < 4; ++r) tables[r][x] = r == 0 ? column : rotl32(column, 8 * r);
  }
  return tables;
}

constexpr auto kRoundTables = make_round_tables();

// Assembled byte by byte, so the result depends on neither the host's byte order nor the alignment
// of p, and row 0 lands in the low byte as the round tables expect.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// --- The twin: lookup tables ------------------------------------------------

void twin_encrypt_block(const AESKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]) {
  const auto& t0 = kRoundTables[0];
  const auto& t1 = kRoundTables[1];
  const auto& t2 = kRoundTables[2];
  const auto& t3 = kRoundTables[3];
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(schedule->round_keys);
  // All four input words are loaded before the first store, so in and out may be the same buffer;
  // twin_xex_block and aes_gcm rely on this.
  uint32_t s0 = load_le32(in) ^ load_le32(rk);
  uint32_t s1 = load_le32(in + 4) ^ load_le32(rk + 4);
  uint32_t s2 = load_le32(in + 8) ^ load_le32(rk + 8);
  uint32_t s3 = load_le32(in + 12) ^ load_le32(rk + 12);
  // Runs rounds - 1 times, 9 for a 128-bit key; the last round is done separately below.
  for (int round = 1; round < schedule->rounds; ++round) {
    rk += 16;
    // ShiftRows is done by the choice of words: row r of new column c comes from old column (c +
    // r) mod 4. The results go to n0 to n3 first because each old word feeds all four new ones.
    const uint32_t n0 = t0[s0 & 255] ^ t1[(s1 >> 8) & 255] ^ t2[(s2 >> 16) & 255] ^ t3[s3 >> 24] ^
                        load_le32(rk);
    const uint32_t n1 = t0[s1 & 255] ^ t1[(s2 >> 8) & 255] ^ t2[(s3 >> 16) & 255] ^ t3[s0 >> 24] ^
                        load_le32(rk + 4);
    const uint32_t n2 = t0[s2 & 255] ^ t1[(s3 >> 8) & 255] ^ t2[(s0 >> 16) & 255] ^ t3[s1 >> 24] ^
                        load_le32(rk + 8);
    const uint32_t n3 = t0[s3 & 255] ^ t1[(s0 >> 8) & 255] ^ t2[(s1 >> 16) & 255] ^ t3[s2 >> 24] ^
                        load_le32(rk + 12);
    s0 = n0;
    s1 = n1;
    s2 = n2;
    s3 = n3;
  }
  rk += 16;
  // Last round without MixColumns: the plain S-box value is row 1 of table 0.
  auto sub = [&](uint32_t x, int row) { return ((t0[x & 255] >> 8) & 255) << (8 * row); };
  store_le32(out, (sub(s0, 0) | sub(s1 >> 8, 1) | sub(s2 >> 16, 2) | sub(s3 >> 24, 3)) ^
                      load_le32(rk));
  store_le32(out + 4, (sub(s1, 0) | sub(s2 >> 8, 1) | sub(s3 >> 16, 2) | sub(s0 >> 24, 3)) ^
                          load_le32(rk + 4));
  store_le32(out + 8, (sub(s2, 0) | sub(s3 >> 8, 1) | sub(s0 >> 16, 2) | sub(s1 >> 24, 3)) ^
                          load_le32(rk + 8));
  store_le32(out + 12, (sub(s3, 0) | sub(s0 >> 8, 1) | sub(s1 >> 16, 2) | sub(s2 >> 24, 3)) ^
                           load_le32(rk + 12));
}

// Advances by one as a 32-bit increment of bytes 12-15 carrying into bytes
// 8-11: the same as the 64-bit counter rule.
void twin_advance_counter(uint8_t* counter) {
  // A byte that wraps to 0 carries into the byte on its left, so 00 ff becomes 01 00; any other
  // result ends the loop.
  for (int i = 15; i >= 8; --i) {
    if (++counter[i] != 0) break;
  }
}

// Works in a local block, so in and out may be the same. The tweak is left as it is; xts_encrypt
// advances it.
void twin_xex_block(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out,
                     const uint8_t* tweak) {
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = in[i] ^ tweak[i];
  twin_encrypt_block(schedule, block, block);
  for (int i = 0; i < 16; ++i) out[i] = block[i] ^ tweak[i];
}

// The null entries are never reached by the modes: with has_width false, bulk_width_index returns
// 0 and only the one-block entries are called.
constexpr AESBackend kTwinBackend = {
    twin_encrypt_block,
    {nullptr, nullptr, nullptr, nullptr},
    {twin_advance_counter, nullptr, nullptr, nullptr},
    {twin_xex_block, nullptr, nullptr, nullptr},
    {advance_tweaks<1>, nullptr, nullptr, nullptr},
    {true, false, false, false},
    "twin",
};

// The widest interleaved width (index into kAesWidths) that the backend has
// and that `length` fills at least once; 0 when none. Only this one width is
// used per call, so every backend advances counters identically.
int bulk_width_index(const AESBackend* backend, size_t length) {
  // For length 100 with every width present, 16 blocks need 256 bytes and 8 need 128, so index 1
  // (4 blocks, 64 bytes) is chosen and 36 bytes are left to the one-block loop.
  for (int i = 3; i >= 1; --i) {
    if (backend->has_width[i] && length >= 16 * static_cast<size_t>(kAesWidths[i])) return i;
  }
  return 0;
}

// The bit count is checked before the division; otherwise 129 bits would round down to 16 bytes
// and pass the check in aes_expand_key.
size_t key_bytes_of_bits(size_t key_bits) {
  BASE_CHECK(key_bits == 128 || key_bits == 192 || key_bits == 256);
  return key_bits / 8;
}

// GF(2^128) product of SP 800-38D, bit by bit: x = x * y.
void gf128_multiply(uint8_t x[16], const uint8_t y[16]) {
  // Both operands are copied into locals before x is overwritten at the end. Bit 0 is the top bit
  // of byte 0, so the block 80 00 ... 00 is the number one and gives back y.
  const uint64_t x_high = load_be64(x);
  const uint64_t x_low = load_be64(x + 8);
  uint64_t v_high = load_be64(y);
  uint64_t v_low = load_be64(y + 8);
  uint64_t z_high = 0;
  uint64_t z_low = 0;
  for (int i = 0; i < 128; ++i) {
    const uint64_t bit = i < 64 ? (x_high >> (63 - i)) & 1 : (x_low >> (127 - i)) & 1;
    // 0 - bit is all ones or all zeros, so v is added exactly when bit i of x is set.
    z_high ^= v_high & (0 - bit);
    z_low ^= v_low & (0 - bit);
    const uint64_t lsb = v_low & 1;
    // Multiplying v by the field's generator is a right shift in this bit order; the bit that
    // falls off the low end is folded back at the top.
    v_low = (v_low >> 1) | (v_high << 63);
    v_high = (v_high >> 1) ^ (0xE100000000000000ull & (0 - lsb));
  }
  store_be64(x, z_high);
  store_be64(x + 8, z_low);
}

}  // namespace

namespace twin {
const AESBackend* backend() { return &kTwinBackend; }
}  // namespace twin

const AESBackend* aes_active_backend() {
#if defined(__aarch64__)
  // Checked before the backend is handed out, because its instructions would fault on a processor
  // that lacks them.
  if (base::has_armv8_aes()) return armv8::backend();
#endif
#if defined(__x86_64__)
  if (base::has_aesni()) return aesni::backend();
#endif
  return twin::backend();
}

int aes_expand_key(AESKeySchedule* schedule, const uint8_t* key, size_t key_bytes) {
  // Other lengths would run past the 60-word schedule.
  BASE_CHECK(key_bytes == 16 || key_bytes == 24 || key_bytes == 32);
  std::memset(schedule, 0, sizeof(*schedule));
  const int nk = static_cast<int>(key_bytes / 4);
  // 4, 6 or 8 key words give 10, 12 or 14 rounds, and the loop below then fills 44, 52 or 60
  // words.
  schedule->rounds = nk + 6;
  uint8_t* w = reinterpret_cast<uint8_t*>(schedule->round_keys);
  std::memcpy(w, key, key_bytes);
  uint8_t rcon = 1;
  for (int i = nk; i < 4 * (schedule->rounds + 1); ++i) {
    uint8_t t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // Saved because t[0] is overwritten before t[3] needs its old value. The word is rotated by
      // one byte, substituted, and the round constant is added to its first byte only.
      const uint8_t first = t[0];
      t[0] = kSbox[t[1]] ^ rcon;
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = xtime(rcon);
    } else if (nk == 8 && i % 8 == 4) {
      // Only 256-bit keys get this extra substitution, halfway through each group of eight words
      // (i = 12, 20 and so on), with no rotation or constant.
      for (uint8_t& byte : t) byte = kSbox[byte];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
  }
  return 1;
}

void aes_ctr_set_counter(uint8_t counter[16], uint64_t index) {
  std::memset(counter, 0, 8);
  store_be64(counter + 8, index);
}

int ecb_encrypt(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
                const AESBackend* backend) {
  const size_t blocks = length / 16;
  size_t block = 0;
  if (const int wi = bulk_width_index(backend, length)) {
    const size_t width = kAesWidths[wi];
    // For length 100 and width 4 this runs once; the loop below then handles blocks 4 and 5, and
    // the last 4 bytes are left alone.
    for (size_t rep = length / (16 * width); rep > 0; --rep, block += width) {
      backend->encrypt_blocks[wi](schedule, in + 16 * block, out + 16 * block, nullptr);
    }
  }
  for (; block < blocks; ++block) backend->encrypt_block(schedule, in + 16 * block, out + 16 * block);
  return 1;
}

int ctr_encrypt(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
                uint8_t counter[16], const AESBackend* backend) {
  size_t done = 0;
  if (const int wi = bulk_width_index(backend, length)) {
    const int width = kAesWidths[wi];
    uint8_t counters[16 * 16];
    std::memcpy(counters, counter, 16);
    // Lane j starts at counter + j, each made from the lane before it.
    for (int j = 1; j < width; ++j) {
      std::memcpy(counters + 16 * j, counters + 16 * (j - 1), 16);
      backend->advance_counters[0](counters + 16 * j);
    }
    const size_t step = 16 * static_cast<size_t>(width);
    for (size_t rep = length / step; rep > 0; --rep, done += step) {
      // The counters are encrypted and the input is passed as the post block, so out is the input
      // XOR the keystream, also when out equals in.
      backend->encrypt_blocks[wi](schedule, counters, out + done, in + done);
      // Every lane jumps by the whole width: with width 4, lanes n to n+3 become n+4 to n+7.
      backend->advance_counters[wi](counters);
    }
    // Lane 0 now holds the first unused counter, where the loop below and the caller's next call
    // go on.
    std::memcpy(counter, counters, 16);
  }
  // The rest one keystream block at a time; the unused end of a partial
  // block's keystream is dropped.
  uint8_t keystream[16];
  while (done < length) {
    backend->encrypt_block(schedule, counter, keystream);
    // Advances for a partial block too, so length 100 uses 7 counters. Splitting one stream over
    // several calls therefore matches a single call only if each piece but the last is a multiple
    // of 16 bytes.
    backend->advance_counters[0](counter);
    const size_t n = std::min<size_t>(16, length - done);
    for (size_t k = 0; k < n; ++k) out[done + k] = in[done + k] ^ keystream[k];
    done += n;
  }
  return 1;
}

int xts_encrypt(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
                uint8_t tweak[16], const AESBackend* backend) {
  // A partial last block would go out unencrypted.
  BASE_CHECK(length % 16 == 0);
  const size_t blocks = length / 16;
  size_t block = 0;
  if (const int wi = bulk_width_index(backend, length)) {
    const int width = kAesWidths[wi];
    uint8_t tweaks[16 * 16];
    std::memcpy(tweaks, tweak, 16);
    // Lane j holds the starting tweak times alpha^j, the tweak of block j.
    for (int j = 1; j < width; ++j) {
      std::memcpy(tweaks + 16 * j, tweaks + 16 * (j - 1), 16);
      backend->advance_tweaks[0](tweaks + 16 * j);
    }
    for (size_t rep = length / (16 * width); rep > 0; --rep, block += width) {
      backend->xex_blocks[wi](schedule, in + 16 * block, out + 16 * block, tweaks);
      backend->advance_tweaks[wi](tweaks);
    }
    // Lane 0 is the tweak of the first block not yet done; without this copy the remaining blocks
    // would reuse earlier tweaks.
    std::memcpy(tweak, tweaks, 16);
  }
  for (; block < blocks; ++block) {
    backend->xex_blocks[0](schedule, in + 16 * block, out + 16 * block, tweak);
    backend->advance_tweaks[0](tweak);
  }
  return 1;
}

int aes_encrypt_block(const AESKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]) {
  // 16 bytes are below the smallest interleaved width, so this always ends in the backend's
  // encrypt_block.
  return ecb_encrypt(schedule, in, out, 16, aes_active_backend());
}

int aes_ecb_with_backend(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key,
                         size_t key_bits, const AESBackend* backend) {
  AESKeySchedule schedule;
  aes_expand_key(&schedule, key, key_bytes_of_bits(key_bits));
  return ecb_encrypt(&schedule, in, out, length, backend);
}

int aes_ecb(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key, size_t key_bits) {
  return aes_ecb_with_backend(in, out, length, key, key_bits, aes_active_backend());
}

int aes_ctr_with_backend(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key,
                         size_t key_bits, uint8_t counter[16], const AESBackend* backend) {
  AESKeySchedule schedule;
  aes_expand_key(&schedule, key, key_bytes_of_bits(key_bits));
  return ctr_encrypt(&schedule, in, out, length, counter, backend);
}

int aes_ctr(const uint8_t* in, uint8_t* out, size_t length, const uint8_t* key, size_t key_bits,
            uint8_t counter[16]) {
  return aes_ctr_with_backend(in, out, length, key, key_bits, counter, aes_active_backend());
}

// Skips the key expansion that aes_ctr repeats on each call, which suits many buffers under one
// key.
int aes_ctr_scheduled(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out,
                      size_t length, uint8_t counter[16]) {
  return ctr_encrypt(schedule, in, out, length, counter, aes_active_backend());
}

int aes_xts(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
            uint8_t tweak[16]) {
  return xts_encrypt(schedule, in, out, length, tweak, aes_active_backend());
}

int aes_gcm(const AESKeySchedule* schedule, const uint8_t* in, uint8_t* out, size_t length,
            const uint8_t iv[16], uint8_t tag[16]) {
  // The length block counts every byte, so a partial block would be
  // authenticated but left unencrypted.
  BASE_CHECK(length % 16 == 0);
  uint8_t hash_key[16] = {};
  // The hash key is the encryption of the all-zero block, made in place.
  twin_encrypt_block(schedule, hash_key, hash_key);
  uint8_t counter[16];
  std::memcpy(counter, iv, 15);
  counter[15] = 1;
  uint8_t tag_mask[16];
  // Taken before the counter moves: counter value 1 is kept for masking the tag, and the data
  // starts at 2.
  twin_encrypt_block(schedule, counter, tag_mask);

  uint8_t x[16] = {};
  uint8_t keystream[16];
  for (size_t offset = 0; offset < length; offset += 16) {
    twin_advance_counter(counter);
    twin_encrypt_block(schedule, counter, keystream);
    for (int i = 0; i < 16; ++i) {
      out[offset + i] = in[offset + i] ^ keystream[i];
      // The hash covers the ciphertext, so it reads out after the XOR; this also keeps it right
      // when in and out are the same buffer.
      x[i] ^= out[offset + i];
    }
    gf128_multiply(x, hash_key);
  }
  uint8_t length_block[16] = {};
  // The first eight bytes stay zero, as there is no additional data; the last eight hold the
  // length in bits, 256 for 32 bytes.
  store_be64(length_block + 8, static_cast<uint64_t>(length) * 8);
  for (int i = 0; i < 16; ++i) x[i] ^= length_block[i];
  gf128_multiply(x, hash_key);
  for (int i = 0; i < 16; ++i) tag[i] = x[i] ^ tag_mask[i];
  return 1;
}

}  // namespace crypto
