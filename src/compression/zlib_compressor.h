// The zlib member of the compressor family: one gzip member written in
// parallel (pigz.h), read back by a serial inflate.
#pragma once

#include <cstdint>

#include "compression/data_compressor.h"

namespace compression {

// Deflate level -1 (the library default) for Default, 1 for Low, 9 for High.
// The deflate jobs run in the caller's current task arena.
class ZlibCompressor final : public DataCompressor {
 public:
  explicit ZlibCompressor(int threads) : threads_(threads) {}

  void compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                CompressionLevel level) override;
  void decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) override;

 private:
  // Kept as given; the jobs use the caller's arena instead.
  [[maybe_unused]] int32_t threads_;
};

}  // namespace compression
