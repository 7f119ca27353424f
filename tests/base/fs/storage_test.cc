/*
 * Tests the sector storage in memory, plain and encrypted, from two sides: read() and write() take
 * and give plaintext by sector number, while data() shows the bytes as they are stored. Comparing
 * the two proves that what is stored is ciphertext, how it depends on key and sector number, and
 * that calls out of range change nothing.
 */
#include "base/fs/storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/aes.h"

namespace base::fs {
namespace {

constexpr uint32_t kSector = 4096;

// The i >> 8 term keeps the 256-byte runs from being equal, as i * 31 alone repeats in a byte:
// with seed 1, byte 0 is 7 and byte 256 is 8.
std::vector<uint8_t> pattern(uint32_t seed) {
  std::vector<uint8_t> v(kSector);
  for (uint32_t i = 0; i < kSector; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed * 7 + (i >> 8));
  return v;
}

// Takes two digits for each byte, the first pair going to key[0]. The string must hold enough
// pairs for the whole key; digits beyond that are ignored.
EncryptedMemoryStorage::Key key_from_hex(const std::string& hex) {
  EncryptedMemoryStorage::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

std::unique_ptr<MemoryStorage> make(bool encrypted, uint32_t total) {
  if (encrypted) return std::make_unique<EncryptedMemoryStorage>(total, kSector);
  return std::make_unique<MemoryStorage>(total, kSector);
}

TEST(StorageTest, SectorCountAndBoundsForBothKinds) {
  struct Case {
    uint32_t total;
    uint32_t count;
  };
  // A rest smaller than a sector is not addressable: 10000 bytes give 2 sectors (8192 bytes) and
  // leave 1808 that belong to none.
  const Case cases[] = {{100663296, 24576}, {10000, 2}, {4096, 1}};
  for (bool encrypted : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "encrypted " << encrypted << " total " << c.total);
      auto s = make(encrypted, c.total);
      EXPECT_EQ(s->total_size(), c.total);
      EXPECT_EQ(s->sector_size(), kSector);
      ASSERT_EQ(s->sector_count(), c.count);
      // Marks the raw block, so that a write reaching into the rest behind the last sector would
      // show below.
      std::memset(s->data(), 0xAB, c.total);

      std::vector<uint8_t> in = pattern(1), out(kSector, 0);
      EXPECT_TRUE(s->write(c.count - 1, in.data()));
      EXPECT_TRUE(s->read(c.count - 1, out.data()));
      EXPECT_EQ(out, in);

      // One past the end: refused, buffer and block untouched.
      std::vector<uint8_t> untouched(kSector, 0x5C);
      EXPECT_FALSE(s->read(c.count, untouched.data()));
      EXPECT_EQ(untouched, std::vector<uint8_t>(kSector, 0x5C));
      EXPECT_FALSE(s->write(c.count, in.data()));
      // The largest index catches a bound check done on byte offsets: 0xFFFFFFFF * 4096 wraps to
      // 0xFFFFF000 in 32 bits.
      EXPECT_FALSE(s->read(0xFFFFFFFFu, untouched.data()));
      // Covers bytes 8192 to 9999 in the 10000-byte case and nothing in the other two, where the
      // sectors fill the block.
      for (uint32_t i = c.count * kSector; i < c.total; ++i) ASSERT_EQ(s->data()[i], 0xAB) << i;
    }
  }
}

TEST(StorageTest, EncryptedSectorRoundTripsAndStoresCiphertext) {
  EncryptedMemoryStorage s(16 * kSector, kSector);
  std::vector<uint8_t> in = pattern(3), copy = in, out(kSector);
  ASSERT_TRUE(s.write(5, in.data()));
  EXPECT_EQ(in, copy) << "the caller's buffer must not change";
  ASSERT_TRUE(s.read(5, out.data()));
  EXPECT_EQ(out, in);
  EXPECT_NE(std::memcmp(s.data() + 5 * kSector, in.data(), kSector), 0);
}

TEST(StorageTest, SameKeyStoresSameBytesOtherKeyDiffers) {
  EncryptedMemoryStorage a(4 * kSector, kSector), b(4 * kSector, kSector);
  EncryptedMemoryStorage::Key other = EncryptedMemoryStorage::default_key();
  // A single changed bit is enough to make another key.
  other[0] ^= 1;
  EncryptedMemoryStorage c(4 * kSector, kSector, other);
  std::vector<uint8_t> in = pattern(9);
  ASSERT_TRUE(a.write(2, in.data()));
  ASSERT_TRUE(b.write(2, in.data()));
  ASSERT_TRUE(c.write(2, in.data()));
  EXPECT_EQ(std::memcmp(a.data() + 2 * kSector, b.data() + 2 * kSector, kSector), 0);
  EXPECT_NE(std::memcmp(a.data() + 2 * kSector, c.data() + 2 * kSector, kSector), 0);
}

TEST(StorageTest, SamePlaintextInSectorsZeroAndOneIsStoredDifferently) {
  EncryptedMemoryStorage s(2 * kSector, kSector);
  std::vector<uint8_t> in = pattern(4);
  ASSERT_TRUE(s.write(0, in.data()));
  ASSERT_TRUE(s.write(1, in.data()));
  EXPECT_NE(std::memcmp(s.data(), s.data() + kSector, kSector), 0);
}

TEST(StorageTest, BlockKOfSectorSIsEncipheredWithCounterSPlusK) {
  const auto& key = EncryptedMemoryStorage::default_key();
  EncryptedMemoryStorage s(40 * kSector, kSector);
  // Counter mode XORs the data with the keystream, so a sector of zeros is stored as the keystream
  // itself and can be compared directly.
  std::vector<uint8_t> zeros(kSector, 0);
  for (uint32_t sector : {0u, 1u, 7u, 39u}) ASSERT_TRUE(s.write(sector, zeros.data()));
  struct Case {
    uint32_t sector;
    uint32_t block;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 255}, Case{1, 0}, Case{7, 3}, Case{39, 128}}) {
    SCOPED_TRACE(::testing::Message() << "sector " << c.sector << " block " << c.block);
    uint8_t counter[16];
    // A sector holds 256 blocks of 16 bytes, and the counter is the sum of both numbers: sector 7,
    // block 3 uses 10.
    crypto::aes_ctr_set_counter(counter, static_cast<uint64_t>(c.sector) + c.block);
    uint8_t zero_block[16] = {}, keystream[16];
    crypto::aes_ctr(zero_block, keystream, 16, key.data(), 256, counter);
    EXPECT_EQ(std::memcmp(s.data() + c.sector * kSector + c.block * 16, keystream, 16), 0);
  }
  // The layout shares counters between neighbours: block 1 of sector 0 is
  // block 0 of sector 1.
  EXPECT_EQ(std::memcmp(s.data() + 16, s.data() + kSector, 16), 0);
}

TEST(StorageTest, DefaultKeyIsTheBuildSetting) {
  EXPECT_EQ(EncryptedMemoryStorage::default_key(), key_from_hex(VELTRIX_FAT_VOLUME_KEY));
}

}  // namespace
}  // namespace base::fs
