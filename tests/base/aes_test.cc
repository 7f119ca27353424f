/*
 * Checks the AES modes against published vectors, against a slow reference built from single-block
 * encryptions, and against each other. The twin backend is the yardstick: known answers pin it
 * down first, and then the instruction-set backends must produce the same bytes and the same final
 * counter or tweak. Helpers convert hex, make repeatable random data and do counter arithmetic in
 * a second, independent way. Most tests loop over the backends this processor can run, so coverage
 * depends on the machine. Others cover in-place use, partial blocks, refused lengths and the
 * parallel counter mode.
 */
#include "base/aes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/cpu_features.h"

namespace crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so "f0f1" gives two bytes; an odd last digit is dropped.
Bytes from_hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// The same seed gives the same bytes in each run, so a failing length can be reproduced.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(random());
  return b;
}

// The key length goes in as bytes here, whereas aes_ecb and aes_ctr take it in bits; the tests
// convert with size() * 8.
AESKeySchedule schedule_of(const Bytes& key) {
  AESKeySchedule s;
  aes_expand_key(&s, key.data(), key.size());
  return s;
}

// Every backend this processor can run.
std::vector<std::pair<const char*, const AESBackend*>> backends() {
  // The twin needs no processor support and is always listed. The others are compiled for their
  // architecture only and added after the runtime check, since running their instructions without
  // it would crash.
  std::vector<std::pair<const char*, const AESBackend*>> list = {{"twin", twin::backend()}};
#if defined(__aarch64__)
  if (base::has_armv8_aes()) list.push_back({"armv8", armv8::backend()});
#endif
#if defined(__x86_64__)
  if (base::has_aesni()) list.push_back({"aesni", aesni::backend()});
#endif
  return list;
}

// Reference counter mode from single-block encryptions: block i uses the
// start counter plus i (64-bit big-endian in bytes 8-15).
Bytes reference_ctr(const Bytes& key, const Bytes& in, const uint8_t start[16]) {
  const AESKeySchedule s = schedule_of(key);
  Bytes out(in.size());
  uint8_t counter[16];
  std::memcpy(counter, start, 16);
  for (size_t at = 0; at < in.size(); at += 16) {
    uint8_t keystream[16];
    twin::backend()->encrypt_block(&s, counter, keystream);
    // The second condition ends a short last block, whose remaining keystream goes unused.
    for (size_t k = 0; k < 16 && at + k < in.size(); ++k) out[at + k] = in[at + k] ^ keystream[k];
    // Adds one from byte 15 upwards: a byte that wraps to 0 carries into the one before it, and
    // the first that does not wrap ends the loop. Stopping at byte 8 keeps bytes 0-7 fixed and
    // makes the counter wrap at 64 bits.
    for (int i = 15; i >= 8 && ++counter[i] == 0; --i) {
    }
  }
  return out;
}

// Uses 64-bit integer arithmetic instead of the byte-wise carry in reference_ctr, so the two check
// each other. Overflow wraps as the counter should: fffffffffffffff8 plus 16 gives 8.
Bytes counter_plus(const uint8_t start[16], uint64_t k) {
  Bytes c(start, start + 16);
  uint64_t v = 0;
  for (int i = 8; i < 16; ++i) v = (v << 8) | c[i];
  v += k;
  for (int i = 15; i >= 8; --i, v >>= 8) c[i] = static_cast<uint8_t>(v);
  return c;
}

// Four blocks, shared by the ECB and CTR vectors and by the partial-tail test.
const char* const kPlaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// FIPS-197 appendix C and SP 800-38A F.1 / F.5 (all three key sizes).
TEST(Aes, KnownAnswersOnEveryBackend) {
  // FIPS-197 uses its own key and a single block, so each key size carries two keys.
  const struct {
    const char* key;
    const char* fips197_key;
    const char* fips197;
    const char* ecb;
    const char* ctr;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "69c4e0d86a7b0430d8cdb78070b4c55a",
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191",
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089",
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  const Bytes plaintext = from_hex(kPlaintext);
  const Bytes fips197_plaintext = from_hex("00112233445566778899aabbccddeeff");
  for (const auto& [backend_name, backend] : backends()) {
    for (const auto& c : cases) {
      const Bytes key = from_hex(c.key);
      SCOPED_TRACE(::testing::Message() << backend_name << " AES-" << key.size() * 8);

      const Bytes fips_key = from_hex(c.fips197_key);
      Bytes block(16);
      aes_ecb_with_backend(fips197_plaintext.data(), block.data(), 16, fips_key.data(),
                           fips_key.size() * 8, backend);
      EXPECT_EQ(to_hex(block), c.fips197);

      Bytes out(64);
      aes_ecb_with_backend(plaintext.data(), out.data(), 64, key.data(), key.size() * 8, backend);
      EXPECT_EQ(to_hex(out), c.ecb);

      uint8_t counter[16];
      // The counter is both input and output. Four blocks take the ending feff to ff03, a carry
      // out of the last byte, which the final check confirms.
      std::memcpy(counter, from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff").data(), 16);
      aes_ctr_with_backend(plaintext.data(), out.data(), 64, key.data(), key.size() * 8, counter,
                           backend);
      EXPECT_EQ(to_hex(out), c.ctr);
      EXPECT_EQ(to_hex(counter, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
    }
  }
}

// Lengths around every bulk width, from counters whose 32- and 64-bit
// halves wrap inside the call: same bytes and final counter everywhere.
TEST(Aes, CounterModeMatchesReferenceAcrossLengthsAndCarries) {
  const Bytes key = random_bytes(32, 1);
  // One byte below, at and above a block multiple shows errors where wide loops hand over to
  // narrower ones and to the partial block.
  const size_t lengths[] = {1, 15, 16, 17, 63, 64, 65, 127, 128, 255, 256, 257, 4096, 4099};
  const char* const starts[] = {
      "0001020304050607" "0000000000000000",
      "0001020304050607" "00000001fffffff0",  // bytes 12-15 wrap into 8-11
      "0001020304050607" "fffffffffffffff8",  // the 64-bit counter wraps
  };
  for (const auto& [backend_name, backend] : backends()) {
    for (const char* start_hex : starts) {
      const Bytes start = from_hex(start_hex);
      for (size_t length : lengths) {
        SCOPED_TRACE(::testing::Message() << backend_name << " " << start_hex << " " << length);
        const Bytes in = random_bytes(length, static_cast<uint32_t>(length));
        Bytes out(length);
        uint8_t counter[16];
        std::memcpy(counter, start.data(), 16);
        aes_ctr_with_backend(in.data(), out.data(), length, key.data(), 256, counter, backend);
        EXPECT_EQ(to_hex(out), to_hex(reference_ctr(key, in, start.data())));
        // A partial block uses up a whole counter value: 17 bytes advance it by (17 + 15) / 16 =
        // 2. From fffffffffffffff8, 128 bytes advance it by 8, exactly to zero.
        EXPECT_EQ(to_hex(counter, 16), to_hex(counter_plus(start.data(), (length + 15) / 16)));
      }
    }
  }
}

// The interleaved entries of a vector backend against the one-block twin,
// for every length from 0 to 600 bytes and every key size.
void expect_agrees_with_twin(const AESBackend* vector) {
  const AESBackend* oracle = twin::backend();
  std::mt19937 random(600);
  for (size_t n = 0; n <= 600; ++n) {
    SCOPED_TRACE(n);
    // n % 3 cycles through 16, 24 and 32 key bytes, so neighbouring lengths use different key
    // sizes.
    const Bytes key = random_bytes(16 + 8 * (n % 3), static_cast<uint32_t>(random()));
    const AESKeySchedule s = schedule_of(key);
    const Bytes in = random_bytes(n, static_cast<uint32_t>(random()));
    const Bytes start = random_bytes(16, static_cast<uint32_t>(random()));
    Bytes a(n, 0), b(n, 0);

    // Each side gets its own copy of the counter because the call advances it; the copies are
    // compared afterwards.
    Bytes ca = start, cb = start;
    ctr_encrypt(&s, in.data(), a.data(), n, ca.data(), oracle);
    ctr_encrypt(&s, in.data(), b.data(), n, cb.data(), vector);
    // A fatal assertion returns from this helper at the first bad length, so later lengths do not
    // bury it in further failures.
    ASSERT_EQ(a, b);
    ASSERT_EQ(ca, cb);

    // Both buffers still hold the same counter-mode output, so a backend that wrote into the
    // partial tail would show up as a difference.
    ecb_encrypt(&s, in.data(), a.data(), n, oracle);
    ecb_encrypt(&s, in.data(), b.data(), n, vector);
    ASSERT_EQ(a, b);

    // This mode works on whole blocks only, so the length is rounded down: 599 becomes 592, and
    // anything below 16 becomes 0.
    const size_t whole = n / 16 * 16;
    Bytes ta = start, tb = start;
    xts_encrypt(&s, in.data(), a.data(), whole, ta.data(), oracle);
    xts_encrypt(&s, in.data(), b.data(), whole, tb.data(), vector);
    ASSERT_EQ(a, b);
    ASSERT_EQ(ta, tb);
  }
}

// Besides comparing bytes, this checks that the library really picks the instruction backend when
// the processor has one. Otherwise a fallback to the twin would go unnoticed, as its results are
// the same.
TEST(Aes, InstructionBackendsAgreeWithTheTwin) {
#if defined(__aarch64__)
  if (!base::has_armv8_aes()) GTEST_SKIP() << "no Armv8 AES";
  expect_agrees_with_twin(armv8::backend());
  EXPECT_STREQ(aes_active_backend()->name, "armv8");
#elif defined(__x86_64__)
  if (!base::has_aesni()) GTEST_SKIP() << "no AES-NI";
  expect_agrees_with_twin(aesni::backend());
  EXPECT_STREQ(aes_active_backend()->name, "aesni");
#else
  EXPECT_STREQ(aes_active_backend()->name, "twin");
#endif
}

TEST(Aes, CounterAdvanceEntriesCarryThroughBytes8To15Only) {
  // The first case wraps all 64 bits and must leave bytes 0-7 alone; the second carries from the
  // low 32 bits into the high 32.
  const struct {
    const char* before;
    const char* after_one;
  } cases[] = {
      {"a0a1a2a3a4a5a6a7ffffffffffffffff", "a0a1a2a3a4a5a6a70000000000000000"},
      {"0000000000000000" "00000001ffffffff", "0000000000000000" "0000000200000000"},
  };
  for (const auto& [backend_name, backend] : backends()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << backend_name << " " << c.before);
      Bytes counter = from_hex(c.before);
      backend->advance_counters[0](counter.data());
      EXPECT_EQ(to_hex(counter), c.after_one);
      // Wider entries advance each of their W blocks by W.
      for (int i = 1; i < 4; ++i) {
        // A backend need not offer every width, and a missing entry must not be called.
        if (!backend->has_width[i]) continue;
        const int width = kAesWidths[i];
        Bytes counters;
        for (int j = 0; j < width; ++j) {
          // The blocks start as consecutive counters c, c + 1 and so on. With a width of 4, c to c
          // + 3 must become c + 4 to c + 7, ready for the next group.
          const Bytes cj = counter_plus(from_hex(c.before).data(), j);
          counters.insert(counters.end(), cj.begin(), cj.end());
        }
        backend->advance_counters[i](counters.data());
        for (int j = 0; j < width; ++j) {
          EXPECT_EQ(to_hex(counters.data() + 16 * j, 16),
                    to_hex(counter_plus(from_hex(c.before).data(), j + width)));
        }
      }
    }
  }
}

// A partial block's leftover keystream is dropped: 17 bytes use two counter
// values and the next call starts with the third.
TEST(Aes, CounterModeDropsTheRestOfAPartialBlock) {
  const Bytes key = random_bytes(16, 2);
  // Encrypting zeros yields the keystream itself, so outputs can be compared with slices of it.
  const Bytes zeros(48, 0);
  uint8_t start[16];
  aes_ctr_set_counter(start, 5);
  const Bytes keystream = reference_ctr(key, zeros, start);

  uint8_t counter[16];
  std::memcpy(counter, start, 16);
  Bytes first(17), second(15);
  aes_ctr(zeros.data(), first.data(), 17, key.data(), 128, counter);
  // Counter values 5 and 6 are spent on the 17 bytes, although only one byte of the second block
  // was used.
  EXPECT_EQ(to_hex(counter, 16), to_hex(counter_plus(start, 2)));
  aes_ctr(zeros.data(), second.data(), 15, key.data(), 128, counter);
  EXPECT_EQ(to_hex(first), to_hex(keystream.data(), 17));
  // The second call starts at counter value 7, the third block, hence offset 32 and not 17.
  EXPECT_EQ(to_hex(second), to_hex(keystream.data() + 32, 15));

  // Length 0 writes nothing and keeps the counter.
  aes_ctr(zeros.data(), second.data(), 0, key.data(), 128, counter);
  EXPECT_EQ(to_hex(counter, 16), to_hex(counter_plus(start, 3)));
}

// With one buffer for input and output, a backend must load its input before it stores over it.
// The lengths run from a lone partial block to a long run with a 7-byte tail.
TEST(Aes, CounterModeInPlaceEqualsSeparateBuffers) {
  const Bytes key = random_bytes(24, 3);
  const AESKeySchedule s = schedule_of(key);
  for (const auto& [backend_name, backend] : backends()) {
    for (size_t length : {5, 64, 300, 4096 + 7}) {
      SCOPED_TRACE(::testing::Message() << backend_name << " " << length);
      const Bytes in = random_bytes(length, 9);
      Bytes separate(length);
      Bytes inplace = in;
      uint8_t c1[16] = {1, 2, 3}, c2[16] = {1, 2, 3};
      ctr_encrypt(&s, in.data(), separate.data(), length, c1, backend);
      ctr_encrypt(&s, inplace.data(), inplace.data(), length, c2, backend);
      EXPECT_EQ(inplace, separate);
      EXPECT_EQ(std::memcmp(c1, c2, 16), 0);
    }
  }
}

TEST(Aes, SetCounterWritesTheIndexBigEndianAfterEightZeroBytes) {
  uint8_t counter[16];
  // The fill makes any byte that the call fails to write visible, above all the eight that must
  // become zero.
  std::memset(counter, 0xAA, 16);
  aes_ctr_set_counter(counter, 1);
  EXPECT_EQ(to_hex(counter, 16), "00000000000000000000000000000001");
  // Eight different byte values expose a wrong byte order that the index 1 might not show.
  aes_ctr_set_counter(counter, 0x0102030405060708ull);
  EXPECT_EQ(to_hex(counter, 16), "00000000000000000102030405060708");
}

// Twenty bytes are one block and four left over. The block is encrypted and the rest of the output
// keeps its fill; the call does not fail, unlike the whole-block modes.
TEST(Aes, EcbLeavesAPartialTailAlone) {
  const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes plaintext = from_hex(kPlaintext);
  for (const auto& [backend_name, backend] : backends()) {
    SCOPED_TRACE(backend_name);
    Bytes out(20, 0xEE);
    aes_ecb_with_backend(plaintext.data(), out.data(), 20, key.data(), 128, backend);
    EXPECT_EQ(to_hex(out.data(), 16), "3ad77bb40d7a3660a89ecaf32466ef97");
    EXPECT_EQ(to_hex(out.data() + 16, 4), "eeeeeeee");
  }
}

TEST(Aes, RefusesKeysOfOtherLengths) {
  AESKeySchedule s;
  // As long as the longest length tried, 64 bytes or 512 bits, so even a wrongly accepted key
  // would not be read past its end.
  const Bytes key(64, 7);
  for (size_t bytes : {0, 8, 15, 17, 20, 31, 33, 64}) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(aes_expand_key(&s, key.data(), bytes), base::CheckException);
    // The message is empty and the output null, so the key check has to come before any early
    // return for length 0.
    EXPECT_THROW(aes_ctr_encrypt_tbb(key.data(), bytes, key.data(), key.data(), nullptr, 0),
                 base::CheckException);
  }
  uint8_t counter[16] = {};
  Bytes out(16);
  // 129 bits would pass as a 16-byte key if the length were divided by 8 before the check.
  for (size_t bits : {0, 64, 129, 160, 255, 512}) {
    SCOPED_TRACE(bits);
    EXPECT_THROW(aes_ecb(key.data(), out.data(), 16, key.data(), bits), base::CheckException);
    EXPECT_THROW(aes_ctr(key.data(), out.data(), 16, key.data(), bits, counter),
                 base::CheckException);
  }
}

// The step doubles the tweak, read as a little-endian 128-bit number, in the field that XTS uses.
// The bit shifted out at the top comes back as 0x87 in byte 0.
TEST(Aes, AlphaCarriesTheTopBitInto0x87) {
  for (const auto& [backend_name, backend] : backends()) {
    SCOPED_TRACE(backend_name);
    Bytes tweak(16, 0);
    tweak[15] = 0x80;
    backend->advance_tweaks[0](tweak.data());
    EXPECT_EQ(to_hex(tweak), "87000000000000000000000000000000");
    // Carries between bytes and between the two 64-bit halves.
    tweak = from_hex("0180000000000080ff00000000000000");
    backend->advance_tweaks[0](tweak.data());
    EXPECT_EQ(to_hex(tweak), "0200010000000000ff01000000000000");
  }
}

// IEEE 1619 vectors: the tweak of data unit n is E_key2(n as 16 bytes,
// little-endian); the mode itself takes it ready-made.
TEST(Aes, XexMatchesIeee1619Vectors) {
  const struct {
    const char* key1;
    const char* key2;
    uint64_t unit;
    Bytes plaintext;
    // Only the two ends of the ciphertext are kept. For the 32-byte case they are the same bytes;
    // for 512 bytes the last ones also depend on all the tweak steps before them.
    const char* first32;
    const char* last32;
  } cases[] = {
      {"11111111111111111111111111111111", "22222222222222222222222222222222", 0x3333333333,
       Bytes(32, 0x44), "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0",
       "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
      {"27182818284590452353602874713526", "31415926535897932384626433832795", 0,
       [] {
         Bytes b(512);
         for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
         return b;
       }(),
       "27a7479befa1d476489f308cd4cfa6e2a96e4bbe3208ff25287dd3819616e89c",
       "eb4a427d1923ce3ff262735779a418f20a282df920147beabe421ee5319d0568"},
  };
  for (const auto& [backend_name, backend] : backends()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << backend_name << " " << c.key1);
      const AESKeySchedule s1 = schedule_of(from_hex(c.key1));
      const AESKeySchedule s2 = schedule_of(from_hex(c.key2));
      // Rebuilt for each case and backend because xts_encrypt changes the tweak it is given.
      uint8_t tweak[16] = {};
      // Unit 0x3333333333 becomes five bytes of 33 followed by zeros. The twin then encrypts it in
      // place with the second key, so the tweak does not depend on the backend under test.
      for (int i = 0; i < 8; ++i) tweak[i] = static_cast<uint8_t>(c.unit >> (8 * i));
      twin::backend()->encrypt_block(&s2, tweak, tweak);
      const size_t n = c.plaintext.size();
      Bytes out = c.plaintext;  // in place
      xts_encrypt(&s1, out.data(), out.data(), n, tweak, backend);
      EXPECT_EQ(to_hex(out.data(), 32), c.first32);
      EXPECT_EQ(to_hex(out.data() + n - 32, 32), c.last32);
    }
  }
}

TEST(Aes, XexAndGcmRefuseLengthsThatAreNotWholeBlocks) {
  const AESKeySchedule s = schedule_of(Bytes(16, 1));
  Bytes in(64), out(64);
  uint8_t tweak[16] = {}, iv[16] = {}, tag[16];
  // Lengths just beside a block multiple, all of which must be refused, not rounded down as ECB
  // does.
  for (size_t length : {1, 15, 17, 63}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(aes_xts(&s, in.data(), out.data(), length, tweak), base::CheckException);
    EXPECT_THROW(aes_gcm(&s, in.data(), out.data(), length, iv, tag), base::CheckException);
  }
}

// SP 800-38D test cases 1, 2, 3 and 15 (no additional data).
TEST(Aes, GcmMatchesPublishedVectors) {
  const struct {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
  } cases[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const AESKeySchedule s = schedule_of(from_hex(c.key));
    Bytes iv = from_hex(c.iv);
    // The vectors give 12-byte IVs; the buffer is padded with zeros to 16 bytes.
    iv.resize(16, 0);
    const Bytes in = from_hex(c.plaintext);
    // The extra byte catches a write past the end. It also keeps the buffer non-empty in the first
    // case, which has no plaintext and checks the tag alone.
    Bytes out(in.size() + 1, 0x5A);  // one guard byte
    uint8_t tag[16];
    aes_gcm(&s, in.data(), out.data(), in.size(), iv.data(), tag);
    EXPECT_EQ(to_hex(out.data(), in.size()), c.ciphertext);
    EXPECT_EQ(out.back(), 0x5A);
    EXPECT_EQ(to_hex(tag, 16), c.tag);
  }
}

// The parallel form equals the serial core from (nonce bytes 0-7, zero),
// whatever nonce bytes 8-15 hold, and leaves the nonce alone.
TEST(Aes, ParallelCounterModeEqualsSerialCounterMode) {
  const Bytes key = random_bytes(32, 4);
  const AESKeySchedule s = schedule_of(key);
  // All 16 bytes are random, so a parallel version that took bytes 8-15 into its counter would
  // disagree with the serial one below.
  const Bytes nonce = random_bytes(16, 5);
  for (size_t length : {0, 1, 16, 17, 4096, 1000000}) {
    SCOPED_TRACE(length);
    const Bytes in = random_bytes(length, 6);
    Bytes parallel(length + 1, 0x33);
    // Passing a copy lets the test see whether the call changed the nonce.
    Bytes nonce_copy = nonce;
    aes_ctr_encrypt_tbb(key.data(), key.size(), nonce_copy.data(), in.data(), parallel.data(),
                        length);
    EXPECT_EQ(nonce_copy, nonce);
    EXPECT_EQ(parallel.back(), 0x33);
    // The guard byte must go before the comparison, as the serial buffer has exactly the message
    // length.
    parallel.pop_back();

    Bytes serial(length);
    uint8_t counter[16] = {};
    // Bytes 8-15 stay zero, so block numbers start at 0.
    std::memcpy(counter, nonce.data(), 8);
    ctr_encrypt(&s, in.data(), serial.data(), length, counter, twin::backend());
    EXPECT_TRUE(parallel == serial);
  }
}

// Past 2^31 bytes the block count and offsets no longer fit 32 bits. Runs
// in place over zero pages: the keystream at the end must be that of its
// own block index.
TEST(Aes, ParallelCounterModeHandlesBuffersPast2GiB) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "32-bit address space";
  if (std::getenv("VELTRIX_QEMU_CPU") != nullptr) GTEST_SKIP() << "too slow under emulation";
  // The 40 extra bytes put two whole blocks and a half block beyond the 2^31 mark.
  const size_t length = (size_t{1} << 31) + 40;
  // Anonymous pages read as zero, so encrypting them in place leaves the bare keystream in memory
  // and no second buffer of this size is needed.
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not null; a machine short of memory skips the test.
  if (map == MAP_FAILED) GTEST_SKIP() << "cannot map 2 GiB";
  // Large pages spare the kernel half a million faults from all threads.
  madvise(map, length, MADV_HUGEPAGE);
  uint8_t* data = static_cast<uint8_t*>(map);
  const Bytes key = random_bytes(16, 8);
  const Bytes nonce = random_bytes(16, 9);
  aes_ctr_encrypt_tbb(key.data(), key.size(), nonce.data(), data, data, length);

  const AESKeySchedule s = schedule_of(key);
  // The start, a window across the 2^31 mark and the very end. Offsets must be multiples of 16,
  // because the expected keystream begins at a block boundary.
  const size_t checks[] = {0, (size_t{1} << 31) - 16, length - 40};
  for (size_t offset : checks) {
    SCOPED_TRACE(offset);
    // Three blocks, or what is left: the last window has 40 bytes and so includes the partial
    // block.
    const size_t n = std::min<size_t>(48, length - offset);
    uint8_t counter[16];
    std::memcpy(counter, nonce.data(), 8);
    // Writes the block index big-endian into bytes 8-15. Offset 2^31 is block 2^27, so bytes 12-15
    // become 08 00 00 00.
    for (int i = 0; i < 8; ++i) counter[8 + i] = static_cast<uint8_t>((offset / 16) >> (56 - 8 * i));
    Bytes expected(n), zeros(n, 0);
    ctr_encrypt(&s, zeros.data(), expected.data(), n, counter, twin::backend());
    // A failed check does not leave the test, so the mapping below is still released.
    EXPECT_EQ(to_hex(data + offset, n), to_hex(expected));
  }
  munmap(map, length);
}

}  // namespace
}  // namespace crypto
