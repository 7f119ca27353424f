// The LZ4 member of the compressor family: a container of independently
// compressed 512 KiB LZ4 blocks, written and read in parallel.
//
// Container (all integers unsigned 64-bit little-endian, n blocks):
//   0           n
//   8 + 32k     block k: data (always 0 when written; ignored when read),
//               original_size, compressed_size, offset (from the data area)
//   8 + 32n     data area: the compressed blocks in order, no gaps
// Block k holds input bytes [k * 512 KiB, min((k + 1) * 512 KiB, length)).
#pragma once

#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>

#include "compression/data_compressor.h"

namespace compression {

// One record of the container's block table, field for field.
struct LZ4Block {
  uint64_t data;
  uint64_t original_size;
  uint64_t compressed_size;
  uint64_t offset;
};

// Acceleration 1 for Default and High, 75 for Low. The block loops run in
// the caller's current task arena, in batches of at most its concurrency;
// the output does not depend on the concurrency.
class LZ4Compressor final : public DataCompressor {
 public:
  static constexpr size_t kBlockSize = 524288;
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kRecordSize = 32;
  // Block sizes and totals are 32-bit in LZ4's interface: inputs of this
  // size or more are refused with a failed check.
  static constexpr size_t kMaxInput = size_t{1} << 31;

  // `threads` sizes an arena that lives as long as the compressor and takes
  // no part in the work.
  explicit LZ4Compressor(int threads);
  ~LZ4Compressor() override;

  // Fails a check for an input of kMaxInput bytes or more, a block LZ4
  // cannot compress, or a container that would not fit the capacity.
  void compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                CompressionLevel level) override;

  // Validates the whole table before decoding: block count, sizes (every
  // block but the last full, none above 512 KiB), compressed ranges inside
  // the data area, and the total inside the capacity; a block that does not
  // decode to its recorded size is a failed check too.
  void decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) override;

  // Container length never exceeded for `src_len` input bytes:
  // 8 + 32n + n * LZ4_compressBound(512 KiB).
  static size_t compress_bound(size_t src_len);

 private:
  tbb::task_arena arena_;
};

}  // namespace compression
