/*
 * Pins the LZ4 container down to the byte and then feeds damaged containers to the decompressor.
 * The expected bytes are rebuilt here from LZ4_compress_fast and a block table filled in by
 * put_le64, so a change of layout, block size or acceleration in the compressor shows up as a
 * mismatch. Further tests require that the output does not depend on the TBB arena's concurrency
 * and that limits on input size and capacity end in a failed check.
 */
#include "compression/lz4_compressor.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "compression_test_support.h"
#include "lz4_test_reader.h"
#include "support/sample_bytes.h"

namespace {

using compression::LZ4Compressor;
using compression_test::Bytes;

// Input bytes in each block but the last, which may be shorter; block k therefore starts at k *
// 524288 in the input.
constexpr size_t kBlock = 524288;

// Stores the low byte first: 0x0102 becomes 02 01 followed by six zeros. The eight bytes must
// already exist, because operator[] does not grow the vector.
void put_le64(Bytes* bytes, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The capacity is the compressor's own bound, so a failure in a caller is not for lack of room.
Bytes lz4_compress(const Bytes& input, compression::CompressionLevel level) {
  return compression_test::compress(compression::kCompressionCodecLZ4, level, input,
                                    LZ4Compressor::compress_bound(input.size()));
}

// A container as the layout describes it, built with the library's own
// block compressor from blocks of any length: n, the records (data 0, sizes,
// offsets) and the compressed blocks.
Bytes container_of_blocks(const std::vector<Bytes>& blocks, int acceleration) {
  // Eight bytes for the count and 32 for each record, so three blocks need 8 + 96 = 104. The
  // vector starts zeroed, which leaves each record's data field at 0 without writing it.
  Bytes container(8 + 32 * blocks.size());
  put_le64(&container, 0, blocks.size());
  uint64_t offset = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Bytes& block = blocks[k];
    // With LZ4_compressBound bytes of room, LZ4_compress_fast cannot fail for want of space, so
    // its result is used unchecked as the size.
    Bytes compressed(LZ4_compressBound(static_cast<int>(block.size())));
    int size = LZ4_compress_fast(reinterpret_cast<const char*>(block.data()),
                                 reinterpret_cast<char*>(compressed.data()),
                                 static_cast<int>(block.size()),
                                 static_cast<int>(compressed.size()), acceleration);
    // A record holds data, original size, compressed size and offset, eight bytes each. For block
    // 1 the last three land at 48, 56 and 64.
    put_le64(&container, 8 + 32 * k + 8, block.size());
    put_le64(&container, 8 + 32 * k + 16, size);
    // Offsets count from the end of the table, not from the start of the container. Block 0 has
    // offset 0, and each later block begins where the one before it ended.
    put_le64(&container, 8 + 32 * k + 24, offset);
    container.insert(container.end(), compressed.begin(), compressed.begin() + size);
    offset += size;
  }
  return container;
}

// The container of `input` cut into 512 KiB blocks.
Bytes expected_container(const Bytes& input, int acceleration) {
  std::vector<Bytes> blocks;
  // An input of 524289 bytes gives blocks of 524288 and 1; an empty input gives none, which leaves
  // a container of just the zero count.
  for (size_t at = 0; at < input.size(); at += kBlock) {
    blocks.emplace_back(input.begin() + at, input.begin() + std::min(at + kBlock, input.size()));
  }
  return container_of_blocks(blocks, acceleration);
}

TEST(LZ4CompressorTest, ContainerMatchesTheLayoutByteForByte) {
  struct Level {
    compression::CompressionLevel level;
    // Passed to LZ4_compress_fast, where a higher value trades compression for speed. Default and
    // High both use 1, so they must give identical containers.
    int acceleration;
  } levels[] = {{compression::kCompressionLevelDefault, 1},
                {compression::kCompressionLevelLow, 75},
                {compression::kCompressionLevelHigh, 1}};
  // Empty, one block exactly, a second block of one byte, a short third block.
  const Bytes inputs[] = {Bytes(), test_support::mixed_bytes(kBlock, 10),
                          test_support::mixed_bytes(kBlock + 1, 11),
                          test_support::mixed_bytes(2 * kBlock + 1000, 12)};
  for (const Level& l : levels) {
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(std::to_string(l.acceleration) + " " + std::to_string(input.size()));
      const Bytes container = lz4_compress(input, l.level);
      EXPECT_TRUE(container == expected_container(input, l.acceleration));
    }
  }
  EXPECT_EQ(lz4_compress(Bytes(), compression::kCompressionLevelDefault), Bytes(8, 0));
  // The count comes first and low byte first, so the two blocks of 524289 bytes appear as a 2 in
  // byte 0.
  EXPECT_EQ(lz4_compress(test_support::mixed_bytes(kBlock + 1, 11),
                         compression::kCompressionLevelDefault)[0], 2);
}

TEST(LZ4CompressorTest, ArenaConcurrencyDoesNotChangeTheContainer) {
  const Bytes& input = compression_test::mixed_3mib();
  auto compress_in_arena = [&](int concurrency) {
    Bytes container;
    // An arena limits the threads that join TBB work started inside it, so 1, 16 and 3 vary the
    // schedule while the thread count given to the compressor stays at 8.
    tbb::task_arena arena(concurrency);
    arena.execute([&] { container = lz4_compress(input, compression::kCompressionLevelDefault); });
    return container;
  };
  const Bytes serial = compress_in_arena(1);
  EXPECT_TRUE(compress_in_arena(16) == serial);
  EXPECT_TRUE(compress_in_arena(3) == serial);
  // Containers that agree could still all be wrong in the same way, so one of them is decoded as
  // well.
  EXPECT_TRUE(compression_test::read_lz4_container(serial) == input);
}

TEST(LZ4CompressorTest, ReaderIgnoresTheDataField) {
  const Bytes input = test_support::mixed_bytes(kBlock + 5000, 13);
  Bytes container = lz4_compress(input, compression::kCompressionLevelDefault);
  // Offsets 8 and 40 (8 + 32) are the data fields of the two records. Our decompressor must read
  // the container regardless; read_lz4_container would report it, as it insists on 0 there.
  put_le64(&container, 8, 0x7f00deadbeef0000);
  put_le64(&container, 40, ~uint64_t{0});
  EXPECT_TRUE(compression_test::decompress(compression::kCompressionCodecLZ4, container,
                                           input.size()) == input);
}

TEST(LZ4CompressorTest, InputsOf2GiBOrMoreAreRefused) {
  // The check must come before any input byte is read or output byte
  // written, so neither buffer needs its claimed size.
  const Bytes input(16, 1);
  Bytes output(1024);
  // The claimed capacity is what an input of kMaxInput would need, so the input size is the reason
  // for refusal. kMaxInput itself is refused, which makes the limit exclusive.
  size_t length = LZ4Compressor::compress_bound(LZ4Compressor::kMaxInput);
  LZ4Compressor compressor(1);
  compression_test::expect_check_failure([&] {
    compressor.compress(input.data(), LZ4Compressor::kMaxInput, output.data(), &length,
                        compression::kCompressionLevelDefault);
  });
}

TEST(LZ4CompressorTest, CapacityBelowTheBlockTableFailsACheck) {
  for (const Bytes& input : {Bytes(), test_support::mixed_bytes(2 * kBlock + 1, 15)}) {
    SCOPED_TRACE(input.size());
    // The block count is rounded up: 2 * 524288 + 1 bytes make three blocks, a table of 104 bytes
    // and a tried capacity of 103. The empty input has a table of 8 and is tried with 7.
    const size_t table = 8 + 32 * ((input.size() + kBlock - 1) / kBlock);
    compression_test::expect_check_failure([&] {
      compression_test::compress(compression::kCompressionCodecLZ4,
                                 compression::kCompressionLevelDefault, input, table - 1);
    });
  }
}

// Three blocks (512 KiB, 512 KiB, 1000 bytes); every corruption must end in a
// failed check, with nothing read or written outside the buffers (the
// sanitizer build watches both ends of each).
TEST(LZ4CompressorTest, CorruptContainersFailCleanly) {
  const Bytes input = test_support::mixed_bytes(2 * kBlock + 1000, 14);
  const Bytes valid = lz4_compress(input, compression::kCompressionLevelDefault);
  // Bytes behind the table of 8 + 3 * 32 = 104; offsets and compressed sizes have to stay within
  // this range.
  const uint64_t data_size = valid.size() - (8 + 3 * 32);
  // These give the position of a field in record k; for k = 2 they are 80, 88 and 96.
  auto original_at = [](int k) { return 8 + 32 * k + 8; };
  auto compressed_at = [](int k) { return 8 + 32 * k + 16; };
  auto offset_at = [](int k) { return 8 + 32 * k + 24; };
  // Real values from the intact container, so that cases can miss them narrowly or aim at the
  // start of block 1.
  const uint64_t compressed0 = compression_test::le64_at(valid, compressed_at(0));
  const uint64_t offset1 = compression_test::le64_at(valid, offset_at(1));

  // Two cases aim at 64-bit overflow. A count of 2^60 times 32 is 2^65, which wraps to 0, so a
  // bound check that multiplies would pass it. An offset of 2^64 - 5 plus a compressed size of 5
  // or more wraps to a small number, so a check on the sum would pass it too.
  struct Case {
    const char* name;
    std::function<void(Bytes*)> corrupt;
    // Chosen to match what the damaged container claims, so that the damage and not the room has
    // to be noticed: the last block of 1001 bytes gets one byte more. The two cases at the end of
    // the table shrink it on purpose.
    size_t capacity;
  } cases[] = {
      {"shorter than the count", [](Bytes* c) { c->resize(7); }, input.size()},
      {"count past the records", [](Bytes* c) { put_le64(c, 0, uint64_t{1} << 60); }, input.size()},
      {"count of the whole container", [&](Bytes* c) { put_le64(c, 0, (valid.size() - 8) / 32); },
       input.size()},
      {"records cut off", [](Bytes* c) { c->resize(8 + 32 * 2 + 16); }, input.size()},
      {"block above 512 KiB", [&](Bytes* c) { put_le64(c, original_at(0), kBlock + 1); },
       input.size()},
      {"short block before the last", [&](Bytes* c) { put_le64(c, original_at(1), 1000); },
       input.size()},
      // Blocks that decode as recorded, but break the rule that block k
      // starts at k * 512 KiB: the second would be written past the total.
      {"valid short block before the last",
       [&](Bytes* c) { *c = container_of_blocks({Bytes(1000, 7), Bytes(kBlock, 8)}, 1); },
       kBlock + 1000},
      {"valid block above 512 KiB",
       [&](Bytes* c) { *c = container_of_blocks({Bytes(kBlock + 1, 9)}, 1); }, kBlock + 1},
      {"empty last block", [&](Bytes* c) { put_le64(c, original_at(2), 0); }, input.size()},
      {"last block longer than its data", [&](Bytes* c) { put_le64(c, original_at(2), 1001); },
       input.size() + 1},
      {"offset past the data area", [&](Bytes* c) { put_le64(c, offset_at(1), data_size); },
       input.size()},
      {"offset that wraps", [&](Bytes* c) { put_le64(c, offset_at(1), ~uint64_t{0} - 4); },
       input.size()},
      {"compressed size past the data area",
       [&](Bytes* c) { put_le64(c, compressed_at(2), data_size + 1); }, input.size()},
      {"compressed size 0", [&](Bytes* c) { put_le64(c, compressed_at(1), 0); }, input.size()},
      {"compressed size cut short", [&](Bytes* c) { put_le64(c, compressed_at(0), compressed0 - 1); },
       input.size()},
      {"garbage in a block",
       [&](Bytes* c) { std::fill_n(c->begin() + 8 + 3 * 32 + offset1, 64, 0xff); }, input.size()},
      {"truncated data area", [](Bytes* c) { c->pop_back(); }, input.size()},
      {"destination one byte short", [](Bytes*) {}, input.size() - 1},
      {"empty destination", [](Bytes*) {}, 0},
  };
  // The count of the whole container is the largest whose records still fit, so it gets past a
  // test of the count alone and makes compressed data be read as records.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the damage from adding up.
    Bytes container = valid;
    c.corrupt(&container);
    compression_test::expect_check_failure([&] {
      compression_test::decompress(compression::kCompressionCodecLZ4, container, c.capacity);
    });
  }
}

}  // namespace
