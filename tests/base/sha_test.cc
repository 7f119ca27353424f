/*
 * Checks SHA-1 and SHA-256 against known digests, fed in one call and in pieces, and compares the
 * Armv8 implementations with the portable twin. A streamed digest takes one init, any number of
 * updates and one final on the same context. Digests are compared as lowercase hexadecimal text,
 * so a failure prints something readable. Further tests cover negative lengths, the carry in the
 * bit counter and reads beyond the end of the input.
 */
#include "base/sha.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cpu_features.h"

namespace crypto {
namespace {

// The high half of each byte comes first, so 0x0f becomes "0f" and the text has 2n characters.
std::string hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

std::string sha1_of(const std::string& m) {
  // The one-shot call returns a pointer to the digest, which is why it can be passed straight to
  // hex. Lengths are int, so the message must stay below 2 GiB.
  uint8_t d[20];
  return hex(sha1(m.data(), static_cast<int>(m.size()), d), 20);
}

std::string sha256_of(const std::string& m) {
  uint8_t d[32];
  return hex(sha256(m.data(), static_cast<int>(m.size()), d), 32);
}

// Feeds `m` in chunks whose sizes repeat `splits`.
template <typename Context, typename Init, typename Update, typename Final>
std::string streamed(const std::string& m, const std::vector<int>& splits, Init init,
                     Update update, Final final, int digest_size) {
  Context context;
  init(&context);
  size_t at = 0;
  // The chunk sizes repeat until the message is used up, and the last chunk is cut to what
  // remains. "abc" with sizes 0, 1, 63 is fed as 0, 1 and 2 bytes. An empty message gets no update
  // at all, and a list of only zeros would never finish.
  for (size_t i = 0; at < m.size(); ++i) {
    const size_t n = std::min<size_t>(splits[i % splits.size()], m.size() - at);
    update(&context, m.data() + at, static_cast<int>(n));
    at += n;
  }
  // Large enough for either digest; digest_size selects how many of the bytes are compared.
  uint8_t d[32];
  final(&context, d);
  return hex(d, digest_size);
}

struct Vector {
  const char* name;
  std::string message;
  const char* sha1;
  const char* sha256;
};

// FIPS 180-4 examples, plus lengths around the padding boundary: up to 55
// buffered bytes the final compresses one block, from 56 to 63 two.
const std::vector<Vector>& vectors() {
  // Padding adds a marker byte and an 8-byte length, so 55 + 1 + 8 fills a 64-byte block exactly.
  // Lengths 119 and 120 test the same boundary after one full block, being 64 + 55 and 64 + 56.
  // The list is built once, which avoids rebuilding the million-byte message.
  static const std::vector<Vector> v = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a x 55", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"a x 56", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"a x 57", std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a",
       "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
      {"a x 63", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"a x 64", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"a x 119", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56",
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"a x 120", std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6",
       "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {"one million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return v;
}

TEST(Sha, OneShotGivesPublishedDigests) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(sha1_of(v.message), v.sha1);
    EXPECT_EQ(sha1_hex(v.message), v.sha1);
    EXPECT_EQ(sha256_of(v.message), v.sha256);
  }
}

TEST(Sha, AnySplitIntoUpdatesGivesTheSameDigest) {
  // The sizes leave the block buffer in different states: 63 stops one byte short, 64 fills it, 65
  // spills one byte over. In 55, 9, 0, 127, 1 the 9 completes a block, the 127 fills another and
  // leaves 63 bytes, and the 1 completes that.
  const std::vector<std::vector<int>> splits = {
      {1}, {63}, {64}, {65}, {0, 1, 63, 64, 65}, {55, 9, 0, 127, 1}, {200, 3}, {4096}};
  for (const Vector& v : vectors()) {
    for (const auto& split : splits) {
      SCOPED_TRACE(::testing::Message() << v.name << " split " << split[0] << "...");
      EXPECT_EQ(streamed<SHA1Context>(v.message, split, sha1_init, sha1_update, sha1_final, 20),
                v.sha1);
      EXPECT_EQ(streamed<SHA256Context>(v.message, split, sha256_init, sha256_update,
                                        sha256_final, 32),
                v.sha256);
    }
  }
}

TEST(Sha, NegativeLengthAddsNothing) {
  SHA1Context c1;
  sha1_init(&c1);
  sha1_update(&c1, "abc", 3);
  // The length is a signed int, and a negative one must change neither the buffered bytes nor the
  // bit count. It is tried after real data here and before it in the SHA-256 half.
  sha1_update(&c1, "ignored", -5);
  uint8_t d1[20];
  sha1_final(&c1, d1);
  EXPECT_EQ(hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  SHA256Context c2;
  sha256_init(&c2);
  sha256_update(&c2, "ignored", -1);
  sha256_update(&c2, "abc", 3);
  uint8_t d2[32];
  sha256_final(&c2, d2);
  EXPECT_EQ(hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Messages of 2^32 bits and more carry the bit count into the high half,
// which final writes first.
TEST(Sha, CarriesTheBitCountIntoTheHighHalf) {
  SHA1Context c;
  sha1_init(&c);
  // Setting the counter directly avoids hashing 512 MiB. One byte adds 8 bits, and 0xFFFFFFF8 + 8
  // wraps to 0 with a carry of 1.
  c.count_low = 0xFFFFFFF8u;
  sha1_update(&c, "a", 1);
  EXPECT_EQ(c.count_low, 0u);
  EXPECT_EQ(c.count_high, 1u);

  SHA256Context d;
  sha256_init(&d);
  // 64 bytes add 512 bits, and 0xFFFFFE00 + 512 is exactly 2^32. Starting the high half at 7 shows
  // that the carry is added to it and does not overwrite it.
  d.count_low = 0xFFFFFE00u;
  d.count_high = 7;
  const std::string block(64, 'b');
  sha256_update(&d, block.data(), 64);
  EXPECT_EQ(d.count_low, 0u);
  EXPECT_EQ(d.count_high, 8u);
}

// The message ends right before an inaccessible page: a read past the
// length faults.
TEST(Sha, NeverReadsPastTheLength) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(map);
  // Only the second page is closed off; the first stays readable and holds the data.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::mt19937 random(7);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  for (size_t i = 0; i < page; ++i) base[i] = static_cast<uint8_t>(random());

  for (int n : {0, 1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 300, 1000}) {
    SCOPED_TRACE(n);
    // The data ends exactly where the closed page begins, so reading one byte too many faults. For
    // n = 0 the pointer is already on the closed page, and nothing at all may be read.
    const uint8_t* data = base + page - n;
    const std::string copy(reinterpret_cast<const char*>(data), n);
    uint8_t d1[20], d2[32];
    // The expected digest comes from a copy in ordinary memory, so the placement of the input is
    // the only difference.
    EXPECT_EQ(hex(sha1(data, n, d1), 20), sha1_of(copy));
    EXPECT_EQ(hex(sha256(data, n, d2), 32), sha256_of(copy));
  }
  munmap(map, 2 * page);
}

// The choice follows the processor's extensions.
TEST(Sha, ChoosesTheArmv8BodiesWhereTheProcessorHasThem) {
#if defined(__aarch64__)
  // SHA-1 and SHA-2 support are detected separately, so one algorithm may use the Armv8 body while
  // the other uses the twin.
  EXPECT_STREQ(sha1_body().name, base::has_armv8_sha1() ? "armv8" : "twin");
  EXPECT_STREQ(sha256_body().name, base::has_armv8_sha2() ? "armv8" : "twin");
#else
  EXPECT_STREQ(sha1_body().name, "twin");
  EXPECT_STREQ(sha256_body().name, "twin");
#endif
}

// The instruction-based compressions must match the twin's for every
// length, including streams whose updates straddle block boundaries.
TEST(Sha, Armv8BodiesAgreeWithTheTwin) {
#if defined(__aarch64__)
  // The loop below runs both algorithms, so both extensions are needed; without them the
  // instructions themselves would fault.
  if (!base::has_armv8_sha1() || !base::has_armv8_sha2()) {
    GTEST_SKIP() << "processor has no SHA instructions";
  }
  std::mt19937 random(2024);
  std::vector<uint8_t> data(600);
  // Lengths up to 600 go past nine full blocks and pass through every possible remainder.
  for (int n = 0; n <= 600; ++n) {
    SCOPED_TRACE(n);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    // The split point lies between 0 and n inclusive, so either part may be empty.
    const int split = n == 0 ? 0 : static_cast<int>(random() % (n + 1));

    SHA1Context a, b;
    sha1_init(&a);
    sha1_init(&b);
    twin::sha1_update(&a, data.data(), n);
    // For SHA-1 the Armv8 code takes the data in two pieces and the twin in one. The SHA-256 half
    // swaps the roles, so both implementations are tested on split input.
    armv8::sha1_update(&b, data.data(), split);
    armv8::sha1_update(&b, data.data() + split, n - split);
    uint8_t da[20], db[20];
    twin::sha1_final(&a, da);
    armv8::sha1_final(&b, db);
    ASSERT_EQ(hex(da, 20), hex(db, 20));

    SHA256Context c, d;
    sha256_init(&c);
    sha256_init(&d);
    twin::sha256_update(&c, data.data(), split);
    twin::sha256_update(&c, data.data() + split, n - split);
    armv8::sha256_update(&d, data.data(), n);
    uint8_t dc[32], dd[32];
    twin::sha256_final(&c, dc);
    armv8::sha256_final(&d, dd);
    ASSERT_EQ(hex(dc, 32), hex(dd, 32));
  }
#else
  GTEST_SKIP() << "Armv8 paths exist only in aarch64 builds";
#endif
}

}  // namespace
}  // namespace crypto
