/*
 * Maps codec and level numbers to names, file extensions, output bounds and compressor objects.
 * Names, extensions and creation pass through one range check on the codec, while compress_bound
 * relies on its own switch and throws the same error. The capacity for a compress call can come
 * from compress_bound with the same codec.
 */
#include "compression/data_compressor.h"

#include <zstd.h>

#include <stdexcept>

#include "compression/bzip2_compressor.h"
#include "compression/lz4_compressor.h"
#include "compression/pigz.h"
#include "compression/zlib_compressor.h"
#include "compression/zstd_compressor.h"
#include "veltrix/check_exception.h"

namespace compression {
namespace {

struct CodecInfo {
  const char* name;
  const char* extension;
};

// Indexed by codec value; entry 0 is never returned.
constexpr CodecInfo kCodecs[] = {
    {nullptr, nullptr},
    {"bzip2", "bz2"},
    {"LZ4", "lz4"},
    {"zlib", "gz"},
    {"Zstandard", "zst"},
};

// The enum can hold any int32_t, so the range check must precede the indexing. A new codec needs a
// table entry at its own value, a raised upper limit here and a case in both switches below.
const CodecInfo& codec_info(CompressionCodec codec) {
  if (codec < kCompressionCodecBzip2 || codec > kCompressionCodecZstandard) {
    throw std::runtime_error("Invalid compression codec");
  }
  return kCodecs[codec];
}

}  // namespace

const char* compression_level_name(CompressionLevel level) {
  static constexpr const char* kNames[] = {"Default", "Low", "High"};
  // Keeps the index inside kNames, whose order must follow the enum values 0, 1, 2.
  check_compression_level(level);
  return kNames[level];
}

void check_compression_level(CompressionLevel level) {
  if (level < kCompressionLevelDefault || level > kCompressionLevelHigh) {
    throw std::runtime_error("Invalid compression level");
  }
}

const char* compression_codec_name(CompressionCodec codec) { return codec_info(codec).name; }

const char* compression_codec_extension(CompressionCodec codec) {
  return codec_info(codec).extension;
}

std::unique_ptr<DataCompressor> create_compressor(CompressionCodec codec, int threads) {
  // Called only for its throw, so an invalid codec is reported ahead of a bad thread count.
  codec_info(codec);
  // The LZ4 compressor's arena needs a thread, and no count below one means
  // anything to the others.
  VELTRIX_CHECK(threads >= 1);
  switch (codec) {
    case kCompressionCodecBzip2:
      return std::make_unique<Bzip2Compressor>(threads);
    case kCompressionCodecLZ4:
      return std::make_unique<LZ4Compressor>(threads);
    case kCompressionCodecZlib:
      return std::make_unique<ZlibCompressor>(threads);
    case kCompressionCodecZstandard:
      return std::make_unique<ZSTDCompressor>(threads);
  }
  // Not reached, since codec_info has already refused every value without a case.
  throw std::runtime_error("Invalid compression codec");
}

size_t compress_bound(CompressionCodec codec, size_t src_len) {
  switch (codec) {
    case kCompressionCodecBzip2:
      return Bzip2Compressor::compress_bound(src_len);
    case kCompressionCodecLZ4:
      return LZ4Compressor::compress_bound(src_len);
    case kCompressionCodecZlib:
      return pigz_compress_bound(src_len);
    case kCompressionCodecZstandard:
      return ZSTD_compressBound(src_len);
  }
  // Nothing has checked the codec before this point, so this throw is what refuses an invalid one.
  throw std::runtime_error("Invalid compression codec");
}

}  // namespace compression
