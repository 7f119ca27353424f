// The bzip2 member of the compressor family: one library call each way.
#pragma once

#include <cstdint>

#include "compression/data_compressor.h"

namespace compression {

// Block size (x 100 KiB) 1 for Default and Low, 9 for High. Lengths are
// 32-bit in the library: inputs of 4 GiB or more are a failed check, and a
// larger capacity is used only up to 4 GiB - 1.
class Bzip2Compressor final : public DataCompressor {
 public:
  explicit Bzip2Compressor(int threads) : threads_(threads) {}

  void compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                CompressionLevel level) override;
  void decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) override;

  // Output never exceeds this for `src_len` input bytes.
  static size_t compress_bound(size_t src_len);

 private:
  // Kept as given; bzip2 runs on the calling thread.
  [[maybe_unused]] int32_t threads_;
};

}  // namespace compression
