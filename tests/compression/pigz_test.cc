/*
 * Checks the gzip members written by pigz_compress byte by byte and with the gzip program, then
 * the statuses of gzip_decompress and the serial gzip_compress. In each of these calls the length
 * holds the capacity on entry and the bytes written on return. Errors come out in two ways:
 * pigz_compress fails a check, while the other two return zlib status codes.
 */
#include "compression/pigz.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <string>

#include "compression_test_support.h"
#include "support/sample_bytes.h"

namespace {

using compression_test::Bytes;

Bytes pigz(const Bytes& input, int level, size_t capacity) {
  Bytes output(capacity);
  unsigned long length = capacity;
  // A failed check leaves this helper as an exception, which is how expect_check_failure around a
  // call gets to see it.
  EXPECT_EQ(compression::pigz_compress(output.data(), &length, input.data(), input.size(), level),
            Z_OK);
  output.resize(length);
  return output;
}

Bytes pigz(const Bytes& input, int level) {
  return pigz(input, level, compression::pigz_compress_bound(input.size()));
}

uint32_t le32_at(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{bytes.at(offset + i)} << (8 * i);
  return value;
}

TEST(PigzTest, EmptyInputIsExactlyTwentyBytes) {
  struct Case {
    int level;
    // Expected in byte 8 of the header: 2 for level 9, 4 for level 1, and 0 for the other levels
    // tried.
    uint8_t extra_flags;
  } cases[] = {{9, 2}, {1, 4}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // The capacity is exact: 10 bytes of header, 2 of empty deflate data and 8 of trailer. A
    // compressor that asked for spare room would fail here.
    const Bytes member = pigz(Bytes(), c.level, 20);
    const Bytes expected = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, c.extra_flags, 3,
                            0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(member, expected);
    EXPECT_EQ(compression_test::run_with_input("gzip -t", member), 0);
    unsigned long length = 0;
    // With a length of 0 a null destination has to be accepted, since there is nothing to write.
    EXPECT_EQ(compression::gzip_decompress(nullptr, &length, member.data(), member.size()), Z_OK);
    EXPECT_EQ(length, 0u);
  }
}

TEST(PigzTest, HeaderAndTrailerOfAMember) {
  const Bytes& input = compression_test::mixed_3mib();
  struct Case {
    int level;
    uint8_t extra_flags;
  } cases[] = {{9, 2}, {1, 4}, {-1, 0}, {6, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const Bytes member = pigz(input, c.level);
    const Bytes header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, c.extra_flags, 3};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), member.begin()));
    // The trailer is the last eight bytes, the CRC and then the input size, both low byte first.
    // The two bytes before it close the deflate data just as in the empty member.
    const size_t end = member.size();
    EXPECT_EQ(member[end - 10], 0x03);
    EXPECT_EQ(member[end - 9], 0x00);
    EXPECT_EQ(le32_at(member, end - 8), crc32(0, input.data(), static_cast<uInt>(input.size())));
    EXPECT_EQ(le32_at(member, end - 4), static_cast<uint32_t>(input.size()));
    EXPECT_TRUE(compression_test::run_filter("gzip -dc", member) == input);
  }
}

TEST(PigzTest, ArenaConcurrencyDoesNotChangeTheMember) {
  const Bytes& input = compression_test::mixed_3mib();
  Bytes serial;
  // One run is confined to a single thread; the other, outside the arena, uses the concurrency TBB
  // picks for the machine.
  tbb::task_arena(1).execute([&] { serial = pigz(input, 6); });
  EXPECT_TRUE(pigz(input, 6) == serial);
}

TEST(PigzTest, CapacityShortOfTheMemberFailsACheck) {
  for (const Bytes& input : {Bytes(), test_support::random_bytes(300000, 20)}) {
    SCOPED_TRACE(input.size());
    // Measured first, so the next call is exactly one byte short. For the empty input that is 19
    // of 20 bytes.
    const size_t needed = pigz(input, 1).size();
    compression_test::expect_check_failure([&] { pigz(input, 1, needed - 1); });
  }
}

TEST(PigzTest, LevelZlibRefusesFailsACheck) {
  // zlib takes levels from -1 to 9, so 10 is the first one past the range.
  compression_test::expect_check_failure([&] { pigz(test_support::mixed_bytes(300000, 21), 10); });
}

TEST(PigzTest, DecompressionIntoAShortBufferKeepsWhatFitted) {
  const Bytes& input = compression_test::mixed_3mib();
  const Bytes member = pigz(input, -1);
  for (size_t capacity : {input.size() - 1, size_t{1000}, size_t{0}}) {
    SCOPED_TRACE(capacity);
    Bytes output(capacity);
    unsigned long length = capacity;
    // A short buffer gives the same status as damaged data, so the status alone does not tell them
    // apart. The bytes that fitted must still be a correct prefix of the input.
    EXPECT_EQ(compression::gzip_decompress(output.data(), &length, member.data(), member.size()),
              Z_DATA_ERROR);
    EXPECT_EQ(length, capacity);
    EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
  }
}

TEST(PigzTest, DecompressionStatuses) {
  const Bytes& input = compression_test::mixed_3mib();
  const Bytes member = pigz(input, 1);
  // Dropping one byte cuts into the size field: the data is complete, but the trailer is not.
  Bytes truncated(member.begin(), member.end() - 1);
  Bytes corrupt = member;
  // The CRC fills the bytes from size - 8 to size - 5, so this flips one bit in its last byte.
  corrupt.at(corrupt.size() - 5) ^= 1;  // the CRC
  Bytes trailing = member;
  for (char c : std::string("not gz")) trailing.push_back(static_cast<uint8_t>(c));
  Bytes not_gzip = input;
  struct Case {
    const char* name;
    // A reference, so the vectors above must outlive the table.
    const Bytes& source;
    int status;
  } cases[] = {
      {"whole member", member, Z_OK},
      {"bytes after the member", trailing, Z_OK},
      {"truncated", truncated, Z_DATA_ERROR},
      {"wrong CRC", corrupt, Z_DATA_ERROR},
      {"not gzip", not_gzip, Z_DATA_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output(input.size());
    unsigned long length = output.size();
    EXPECT_EQ(compression::gzip_decompress(output.data(), &length, c.source.data(), c.source.size()),
              c.status);
    if (c.status == Z_OK) {
      EXPECT_EQ(length, input.size());
      EXPECT_TRUE(output == input);
    }
  }
}

TEST(PigzTest, SerialWriterMakesOneMember) {
  const Bytes& input = compression_test::mixed_3mib();
  // compressBound allows for zlib's own wrapper; the 18 extra bytes cover a gzip header of 10 and
  // a trailer of 8.
  Bytes output(compressBound(static_cast<uLong>(input.size())) + 18);
  unsigned long length = output.size();
  ASSERT_EQ(compression::gzip_compress(output.data(), &length, input.data(), input.size(), 6), Z_OK);
  output.resize(length);
  EXPECT_TRUE(compression_test::run_filter("gzip -dc", output) == input);

  // One byte below a size known to work. The serial writer reports this as a status, where
  // pigz_compress would fail a check, and the length comes back as the full capacity.
  Bytes small(length - 1);
  unsigned long small_length = small.size();
  EXPECT_EQ(compression::gzip_compress(small.data(), &small_length, input.data(), input.size(), 6),
            Z_BUF_ERROR);
  EXPECT_EQ(small_length, small.size());
}

}  // namespace
