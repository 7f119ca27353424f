/*
 * Adapts the gzip functions to the compressor interface: compress uses the parallel writer,
 * decompress the serial reader, and a result other than Z_OK fails a check before the caller's
 * length is touched.
 */
#include "compression/zlib_compressor.h"

#include "compression/pigz.h"
#include "veltrix/check_exception.h"

namespace compression {

void ZlibCompressor::compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                              CompressionLevel level) {
  // Indexed by the level's value, so the range check must come before the lookup; value 2 selects
  // deflate level 9.
  static constexpr int kDeflateLevels[] = {-1, 1, 9};
  check_compression_level(level);
  unsigned long written = *dst_len;
  int result = pigz_compress(static_cast<unsigned char*>(dst), &written,
                             static_cast<const unsigned char*>(src), src_len, kDeflateLevels[level]);
  VELTRIX_CHECK(result == Z_OK);
  *dst_len = written;
}

void ZlibCompressor::decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) {
  unsigned long written = *dst_len;
  int result = gzip_decompress(static_cast<unsigned char*>(dst), &written,
                               static_cast<const unsigned char*>(src), src_len);
  VELTRIX_CHECK(result == Z_OK);
  *dst_len = written;
}

}  // namespace compression
