#include "compression/lz4_compressor.h"

#include <lz4.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_scan.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "base/memory.h"
#include "veltrix/check_exception.h"

namespace compression {
namespace {

// LZ4_compressBound(kBlockSize): a block's compressed bytes always fit.
constexpr size_t kSlotSize = LZ4_COMPRESSBOUND(LZ4Compressor::kBlockSize);

void store_le64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t load_le64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

size_t block_count(size_t length) {
  return length / LZ4Compressor::kBlockSize + (length % LZ4Compressor::kBlockSize != 0);
}

}  // namespace

LZ4Compressor::LZ4Compressor(int threads) : arena_(threads, 1) { arena_.initialize(); }

LZ4Compressor::~LZ4Compressor() {
  if (arena_.is_active()) arena_.terminate();
}

size_t LZ4Compressor::compress_bound(size_t src_len) {
  size_t n = block_count(src_len);
  return kHeaderSize + n * (kRecordSize + kSlotSize);
}

void LZ4Compressor::compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                             CompressionLevel level) {
  static constexpr int kAcceleration[] = {1, 75, 1};
  check_compression_level(level);
  VELTRIX_CHECK(src_len < kMaxInput);
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const size_t capacity = *dst_len;
  *dst_len = 0;

  const size_t n = block_count(src_len);
  const size_t table_end = kHeaderSize + kRecordSize * n;
  VELTRIX_CHECK(table_end <= capacity);
  const uint64_t data_capacity = capacity - table_end;
  uint8_t* data_area = out + table_end;

  // Staging is bounded by the arena's concurrency, not by the input: each
  // batch compresses into the same slots, then copies to the final places.
  const size_t batch = std::min<size_t>(tbb::this_task_arena::max_concurrency(), n);
  std::unique_ptr<uint8_t, base::detail::Deleter> staging;
  if (batch != 0) {
    staging.reset(static_cast<uint8_t*>(base::detail::calloc(batch, kSlotSize)));
    if (!staging) throw std::bad_alloc();
  }
  std::vector<LZ4Block> blocks(n);
  std::vector<uint64_t> prefix(batch + 1);
  uint64_t total = 0;

  for (size_t first = 0; first < n; first += batch) {
    const size_t end = std::min(first + batch, n);
    tbb::parallel_for(first, end, [&](size_t i) {
      LZ4Block& block = blocks[i];
      uint8_t* slot = staging.get() + (i - first) * kSlotSize;
      block.original_size = std::min(kBlockSize, src_len - i * kBlockSize);
      block.compressed_size = static_cast<uint64_t>(std::max(
          0, LZ4_compress_fast(reinterpret_cast<const char*>(in + i * kBlockSize),
                               reinterpret_cast<char*>(slot),
                               static_cast<int>(block.original_size),
                               static_cast<int>(kSlotSize), kAcceleration[level])));
      VELTRIX_CHECK(block.compressed_size != 0);
    });
    prefix[0] = 0;
    const uint64_t batch_total = tbb::parallel_scan(
        tbb::blocked_range<size_t>(first, end), uint64_t{0},
        [&](const tbb::blocked_range<size_t>& range, uint64_t sum, bool is_final) {
          for (size_t i = range.begin(); i != range.end(); ++i) {
            sum += blocks[i].compressed_size;
            if (is_final) prefix[i - first + 1] = sum;
          }
          return sum;
        },
        std::plus<uint64_t>());
    // Incompressible input grows; refuse before the copy would pass the end.
    VELTRIX_CHECK(batch_total <= data_capacity - total);
    tbb::parallel_for(first, end, [&](size_t i) {
      LZ4Block& block = blocks[i];
      block.offset = total + prefix[i - first];
      std::memcpy(data_area + block.offset, staging.get() + (i - first) * kSlotSize,
                  block.compressed_size);
    });
    total += batch_total;
  }

  // The data field stays 0: a staging address would leak heap layout into
  // the file and means nothing to a reader.
  store_le64(out, n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* record = out + kHeaderSize + kRecordSize * i;
    store_le64(record, 0);
    store_le64(record + 8, blocks[i].original_size);
    store_le64(record + 16, blocks[i].compressed_size);
    store_le64(record + 24, blocks[i].offset);
  }
  *dst_len = table_end + total;
}

void LZ4Compressor::decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) {
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const size_t capacity = *dst_len;

  // Every number comes from the file: validate the whole table before any
  // block is decoded, so that a forged record can read or write nothing
  // outside the two buffers.
  VELTRIX_CHECK(src_len >= kHeaderSize);
  const uint64_t n = load_le64(in);
  VELTRIX_CHECK(n <= (src_len - kHeaderSize) / kRecordSize);
  const size_t table_end = kHeaderSize + kRecordSize * n;
  const uint64_t data_size = src_len - table_end;
  const uint8_t* data_area = in + table_end;

  std::vector<LZ4Block> blocks(n);
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* record = in + kHeaderSize + kRecordSize * i;
    LZ4Block& block = blocks[i];
    block.original_size = load_le64(record + 8);
    block.compressed_size = load_le64(record + 16);
    block.offset = load_le64(record + 24);
    // Block i is written at i * kBlockSize, so every block but the last is full.
    const bool last = i + 1 == n;
    VELTRIX_CHECK(block.original_size == kBlockSize ||
                  (last && block.original_size != 0 && block.original_size < kBlockSize));
    // No block compresses beyond the bound, which also keeps the size an int.
    VELTRIX_CHECK(block.compressed_size != 0 && block.compressed_size <= kSlotSize);
    VELTRIX_CHECK(block.offset <= data_size && block.compressed_size <= data_size - block.offset);
    total += block.original_size;
  }
  VELTRIX_CHECK(total <= capacity);

  tbb::parallel_for(size_t{0}, static_cast<size_t>(n), [&](size_t i) {
    const LZ4Block& block = blocks[i];
    int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(data_area + block.offset),
                                      reinterpret_cast<char*>(out + i * kBlockSize),
                                      static_cast<int>(block.compressed_size),
                                      static_cast<int>(block.original_size));
    VELTRIX_CHECK(decoded >= 0 && static_cast<uint64_t>(decoded) == block.original_size);
  });
  *dst_len = total;
}

}  // namespace compression
