/*
 * Passes whole buffers to bzip2's one-shot calls, whose lengths are unsigned int. Both directions
 * check the input length, clamp the capacity, and update *dst_len only after the library reports
 * BZ_OK.
 */
#include "compression/bzip2_compressor.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "veltrix/check_exception.h"

namespace compression {
namespace {

// bzip2 refuses null buffers even for no bytes; an empty buffer may have one.
char* bytes_of(const void* buffer) {
  // Static, so the returned pointer stays valid after the call.
  static char empty = 0;
  return buffer != nullptr ? const_cast<char*>(static_cast<const char*>(buffer)) : &empty;
}

// The minimum is taken before narrowing: a capacity of 2^32 + 5 becomes 4294967295, where a bare
// cast would leave 5.
unsigned int capacity_of(const size_t* dst_len) {
  return static_cast<unsigned int>(std::min<size_t>(*dst_len, UINT_MAX));
}

}  // namespace

void Bzip2Compressor::compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                               CompressionLevel level) {
  // Indexed by level, so the level check has to come before the lookup.
  static constexpr int kBlockSize100k[] = {1, 1, 9};
  check_compression_level(level);
  VELTRIX_CHECK(src_len <= UINT_MAX);
  unsigned int written = capacity_of(dst_len);
  int result = BZ2_bzBuffToBuffCompress(bytes_of(dst), &written, bytes_of(src),
                                        static_cast<unsigned int>(src_len),
                                        kBlockSize100k[level], 0, 0);
  // A full output buffer is reported as BZ_OUTBUFF_FULL and so fails here too.
  VELTRIX_CHECK(result == BZ_OK);
  *dst_len = written;
}

void Bzip2Compressor::decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) {
  VELTRIX_CHECK(src_len <= UINT_MAX);
  unsigned int written = capacity_of(dst_len);
  int result = BZ2_bzBuffToBuffDecompress(bytes_of(dst), &written, bytes_of(src),
                                          static_cast<unsigned int>(src_len), 0, 0);
  VELTRIX_CHECK(result == BZ_OK);
  *dst_len = written;
}

// 1050 bytes give 1050 + 10 + 601 = 1661; the extra byte covers the fraction lost in the division.
size_t Bzip2Compressor::compress_bound(size_t src_len) {
  // The library's own guarantee: 1% more than the input plus 600 bytes.
  return src_len + src_len / 100 + 601;
}

}  // namespace compression
