// One-shot buffer compressors behind one interface, chosen by a codec number
// and configured by a three-step level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace compression {

// How hard to compress; what each step means is the codec's own.
enum CompressionLevel : int32_t {
  kCompressionLevelDefault = 0,
  kCompressionLevelLow = 1,
  kCompressionLevelHigh = 2,
};

// The codecs; 0 and values above 4 are invalid.
enum CompressionCodec : int32_t {
  kCompressionCodecBzip2 = 1,
  kCompressionCodecLZ4 = 2,
  kCompressionCodecZlib = 3,
  kCompressionCodecZstandard = 4,
};

// "Default", "Low" or "High"; any other value throws std::runtime_error
// "Invalid compression level".
const char* compression_level_name(CompressionLevel level);

// Throws std::runtime_error "Invalid compression level" unless `level` is 0..2.
void check_compression_level(CompressionLevel level);

// "bzip2", "LZ4", "zlib" or "Zstandard"; any other value throws
// std::runtime_error "Invalid compression codec".
const char* compression_codec_name(CompressionCodec codec);

// "bz2", "lz4", "gz" or "zst"; any other value throws std::runtime_error
// "Invalid compression codec".
const char* compression_codec_extension(CompressionCodec codec);

// A one-shot compressor. Keeps no state between calls; one thread at a time.
// In both calls *dst_len is the capacity of `dst` on entry and the bytes
// written on return. A failure of the codec, an output that would not fit
// the capacity, or corrupt input is a failed check (veltrix::CheckException),
// after which `dst` and *dst_len are undefined; nothing is ever written past
// the capacity.
class DataCompressor {
 public:
  virtual ~DataCompressor() = default;

  // Compresses src[0..src_len) into dst. A level outside 0..2 throws
  // std::runtime_error "Invalid compression level" before anything is written.
  virtual void compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                        CompressionLevel level) = 0;

  // Restores the bytes that `compress` of the same codec was given.
  virtual void decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) = 0;
};

// A new compressor of `codec` for `threads` threads (Zstandard's worker
// count; the others run serially or in the caller's task arena). An invalid
// codec throws std::runtime_error "Invalid compression codec"; fewer than one
// thread is a failed check.
std::unique_ptr<DataCompressor> create_compressor(CompressionCodec codec, int threads);

// A capacity that `compress` of `codec` never exceeds for `src_len` input
// bytes, at any level. An invalid codec throws "Invalid compression codec".
size_t compress_bound(CompressionCodec codec, size_t src_len);

}  // namespace compression
