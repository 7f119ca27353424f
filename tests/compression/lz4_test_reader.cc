/*
 * Decodes an LZ4 block container and reports departures from its layout as gtest failures. After
 * checking the count it walks the records in order, tracks where the next block has to begin, and
 * decodes each block into its fixed place in the output. A broken rule that leaves reading
 * possible is recorded and the walk goes on; one that would lead outside the container ends it
 * with an empty result.
 */
#include "lz4_test_reader.h"

#include <gtest/gtest.h>
#include <lz4.h>

namespace compression_test {

uint64_t le64_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value |= uint64_t{bytes.at(offset + i)} << (8 * i);
  return value;
}

std::vector<uint8_t> read_lz4_container(const std::vector<uint8_t>& container) {
  constexpr uint64_t kBlock = 524288;
  std::vector<uint8_t> output;
  if (container.size() < 8) {
    ADD_FAILURE() << "container of " << container.size() << " bytes";
    return output;
  }
  const uint64_t n = le64_at(container, 0);
  // A container of 104 bytes has room for (104 - 8) / 32 = 3 records. Dividing keeps a huge count
  // from wrapping.
  if (n > (container.size() - 8) / 32) {
    ADD_FAILURE() << n << " blocks in " << container.size() << " bytes";
    return output;
  }
  const uint64_t data_area = 8 + 32 * n;
  uint64_t next_offset = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const size_t record = 8 + 32 * k;
    const uint64_t original = le64_at(container, record + 8);
    const uint64_t compressed = le64_at(container, record + 16);
    const uint64_t offset = le64_at(container, record + 24);
    EXPECT_EQ(le64_at(container, record), 0u) << "data field of block " << k;
    EXPECT_EQ(offset, next_offset) << "block " << k;
    EXPECT_TRUE(original == kBlock || (k + 1 == n && original > 0 && original < kBlock))
        << "block " << k << " holds " << original;
    // The offset is known to fit before it is subtracted, so the second difference cannot wrap
    // below zero.
    if (offset > container.size() - data_area ||
        compressed > container.size() - data_area - offset || original > kBlock) {
      ADD_FAILURE() << "block " << k << " outside the container";
      return {};
    }
    // A last block of 1000 bytes at k = 2 brings the output to 1049576 bytes.
    output.resize(k * kBlock + original);
    int decoded = LZ4_decompress_safe(
        reinterpret_cast<const char*>(container.data() + data_area + offset),
        reinterpret_cast<char*>(output.data() + k * kBlock), static_cast<int>(compressed),
        static_cast<int>(original));
    EXPECT_EQ(decoded, static_cast<int>(original)) << "block " << k;
    next_offset = offset + compressed;
  }
  EXPECT_EQ(container.size(), data_area + next_offset);
  return output;
}

}  // namespace compression_test
