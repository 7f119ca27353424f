/*
 * Compresses into one Zstandard frame and decompresses through the library. Each call creates its
 * own context, which a unique_ptr frees also when a check fails, so no library state passes from
 * one call to the next. The parameters have to be on the context before the stream call starts,
 * and *dst_len changes only on success.
 */
#include "compression/zstd_compressor.h"

#include <algorithm>
#include <memory>
#include <new>

#include "veltrix/check_exception.h"

namespace compression {
namespace {

constexpr size_t kJobSize = 524288;

struct CompressionContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

struct DecompressionContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

int zstd_worker_count(int threads, size_t src_len) {
  if (threads < 2) return 0;
  // Rounds up: 1 MiB plus one byte is 3 pieces, so 8 threads become 3 workers. Empty input counts
  // as one piece.
  size_t pieces = std::max<size_t>(1, src_len / kJobSize + (src_len % kJobSize != 0));
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), pieces));
}

void zstd_set_parameters(ZSTD_CCtx* context, int threads, CompressionLevel level,
                         size_t src_len) {
  static constexpr int kLevels[] = {3, 3, 12};
  check_compression_level(level);
  size_t ret = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevels[level]);
  VELTRIX_CHECK(!ZSTD_isError(ret));
  int workers = zstd_worker_count(threads, src_len);
  if (workers == 0) return;
  // A library built without multithreading refuses a non-zero worker count, which then fails the
  // check.
  ret = ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, workers);
  VELTRIX_CHECK(!ZSTD_isError(ret));
  ret = ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, static_cast<int>(kJobSize));
  VELTRIX_CHECK(!ZSTD_isError(ret));
}

void ZSTDCompressor::compress(const void* src, size_t src_len, void* dst, size_t* dst_len,
                              CompressionLevel level) {
  // Repeated in zstd_set_parameters; here it stops a bad level before a context is allocated.
  check_compression_level(level);
  std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  zstd_set_parameters(context.get(), threads_, level, src_len);
  ZSTD_outBuffer output{dst, *dst_len, 0};
  ZSTD_inBuffer input{src, src_len, 0};
  // With ZSTD_e_end one call runs to the end of the frame, or stops with
  // bytes left over when the output is full.
  size_t remaining = ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_end);
  VELTRIX_CHECK(!ZSTD_isError(remaining));
  // A full output is no error to the library, so without this check a truncated frame would pass
  // as a success.
  VELTRIX_CHECK(remaining == 0);
  *dst_len = output.pos;
}

void ZSTDCompressor::decompress(const void* src, size_t src_len, void* dst, size_t* dst_len) {
  std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context(ZSTD_createDCtx());
  if (!context) throw std::bad_alloc();
  size_t decompressed_size = ZSTD_decompressDCtx(context.get(), dst, *dst_len, src, src_len);
  VELTRIX_CHECK(!ZSTD_isError(decompressed_size));
  *dst_len = decompressed_size;
}

}  // namespace compression
