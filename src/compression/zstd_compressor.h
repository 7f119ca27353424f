// The Zstandard member of the compressor family.
#pragma once

#include <zstd.h>

#include <cstdint>

#include "compression/data_compressor.h"

namespace compression {

// Compression level 3 for Default and Low, 12 for High; with two or more
// threads the library compresses with its own worker threads in 512 KiB
// jobs. Decompression is serial.
class ZSTDCompressor final : public DataCompressor {
 public:
  explicit ZSTDCompressor(int threads) : threads_(threads) {}

  void compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                CompressionLevel level) override;
  void decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) override;

 private:
  int32_t threads_;
};

// The worker count for `threads` threads and `src_len` input bytes: 0 (no
// worker parameters, compress on the calling thread) below two threads,
// otherwise `threads` capped at the number of 512 KiB pieces of the input
// (at least 1).
int zstd_worker_count(int threads, size_t src_len);

// Sets the compression level of `level` and, when zstd_worker_count is not 0,
// the worker count and a job size of 512 KiB on `context`. Throws "Invalid
// compression level" for a level outside 0..2; a parameter the library
// refuses is a failed check.
void zstd_set_parameters(ZSTD_CCtx* context, int threads, CompressionLevel level, size_t src_len);

}  // namespace compression
