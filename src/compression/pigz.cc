#include "compression/pigz.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "veltrix/check_exception.h"

namespace compression {
namespace {

constexpr size_t kJobSize = 131072;
// One deflate call takes at most this much input (zlib's avail_in is 32-bit).
constexpr uint64_t kMaxJobInput = uint64_t{1} << 31;
constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 10;  // final empty block, CRC-32, length

struct DeflateJob {
  uint64_t len;
  uint64_t crc;
  const unsigned char* in;
  unsigned char* out;
  z_stream strm;
};

// Owns the jobs and ends every stream that was opened, also when a check
// fails halfway.
struct DeflateJobs {
  std::vector<DeflateJob> jobs;
  size_t opened = 0;

  explicit DeflateJobs(size_t count) : jobs(count) {}
  ~DeflateJobs() {
    for (size_t k = 0; k < opened; ++k) deflateEnd(&jobs[k].strm);
  }
};

size_t slot_size() { return compressBound(kJobSize); }

size_t job_count(size_t length) { return length / kJobSize + (length % kJobSize != 0); }

void store_le32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uInt next_piece(unsigned long* left) {
  uInt piece = static_cast<uInt>(std::min<unsigned long>(*left, UINT_MAX));
  *left -= piece;
  return piece;
}

// zlib refuses a null output even when no byte may be written.
Bytef* output_of(unsigned char* dst) {
  static Bytef empty = 0;
  return dst != nullptr ? dst : &empty;
}

void set_hooks(z_stream* strm) {
  strm->zalloc = zlib_alloc;
  strm->zfree = zlib_free;
  strm->opaque = nullptr;
}

}  // namespace

void* zlib_alloc(void* opaque, unsigned int items, unsigned int size) {
  return base::detail::calloc(items, size);
}

void zlib_free(void* opaque, void* address) { base::free(address); }

size_t pigz_compress_bound(size_t src_len) {
  return kHeaderSize + kTrailerSize + job_count(src_len) * slot_size();
}

int pigz_compress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src,
                  unsigned long src_len, int level) {
  const size_t count = job_count(src_len);
  const size_t slot = slot_size();
  std::unique_ptr<unsigned char, base::detail::Deleter> scratch;
  if (count != 0) scratch.reset(static_cast<unsigned char*>(base::detail::alloc(count * slot)));

  DeflateJobs state(count);
  std::vector<DeflateJob>& jobs = state.jobs;
  for (size_t k = 0; k < count; ++k) {
    DeflateJob& job = jobs[k];
    job.len = std::min<uint64_t>(src_len - k * kJobSize, kJobSize);
    job.in = src + k * kJobSize;
    job.out = scratch.get() + k * slot;
    set_hooks(&job.strm);
    int result = deflateInit2(&job.strm, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    VELTRIX_CHECK(result == Z_OK);
    ++state.opened;
  }

  tbb::parallel_for(size_t{0}, count, [&](size_t k) {
    DeflateJob& job = jobs[k];
    VELTRIX_CHECK(job.len < kMaxJobInput);
    job.strm.next_in = const_cast<Bytef*>(job.in);
    job.strm.avail_in = static_cast<uInt>(job.len);
    job.strm.next_out = job.out;
    job.strm.avail_out = static_cast<uInt>(slot);
    int result = deflate(&job.strm, Z_SYNC_FLUSH);
    // The slot is compressBound of the job, so the flush always completes
    // with room to spare; the check keeps a short slot from going unnoticed.
    VELTRIX_CHECK(result == Z_OK && job.strm.avail_in == 0 && job.strm.avail_out != 0);
    job.crc = crc32(crc32(0, nullptr, 0), job.in, static_cast<uInt>(job.len));
  });

  size_t length = kHeaderSize + kTrailerSize;
  for (const DeflateJob& job : jobs) length += job.strm.total_out;
  // Incompressible input grows past its own size; refuse before writing.
  VELTRIX_CHECK(length <= *dst_len);

  const unsigned char extra_flags = level == 9 ? 2 : level == 1 ? 4 : 0;
  const unsigned char header[kHeaderSize] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, extra_flags, 3};
  std::memcpy(dst, header, kHeaderSize);
  unsigned char* at = dst + kHeaderSize;
  uLong crc = crc32(0, nullptr, 0);
  for (const DeflateJob& job : jobs) {
    std::memcpy(at, job.out, job.strm.total_out);
    at += job.strm.total_out;
    crc = crc32_combine(crc, job.crc, static_cast<z_off_t>(job.len));
  }
  // A final empty block with fixed codes closes the stream the jobs left open.
  at[0] = 0x03;
  at[1] = 0x00;
  store_le32(at + 2, static_cast<uint32_t>(crc));
  store_le32(at + 6, static_cast<uint32_t>(src_len));
  *dst_len = length;
  return Z_OK;
}

int gzip_decompress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src,
                    unsigned long src_len) {
  z_stream strm{};
  set_hooks(&strm);
  strm.next_in = const_cast<Bytef*>(src);
  int result = inflateInit2(&strm, 31);
  if (result != Z_OK) return result;
  strm.next_out = output_of(dst);
  unsigned long in_left = src_len;
  unsigned long out_left = *dst_len;
  do {
    if (strm.avail_out == 0) strm.avail_out = next_piece(&out_left);
    if (strm.avail_in == 0) strm.avail_in = next_piece(&in_left);
    result = inflate(&strm, Z_NO_FLUSH);
  } while (result == Z_OK);
  *dst_len = strm.total_out;
  inflateEnd(&strm);
  if (result == Z_STREAM_END) return Z_OK;
  // Z_BUF_ERROR: the output filled up, or the input ended, before the trailer.
  if (result == Z_NEED_DICT || result == Z_BUF_ERROR) return Z_DATA_ERROR;
  return result;
}

int gzip_compress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src,
                  unsigned long src_len, int level) {
  z_stream strm{};
  set_hooks(&strm);
  int result = deflateInit2(&strm, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) return result;
  strm.next_in = const_cast<Bytef*>(src);
  strm.next_out = output_of(dst);
  unsigned long in_left = src_len;
  unsigned long out_left = *dst_len;
  do {
    if (strm.avail_out == 0) strm.avail_out = next_piece(&out_left);
    if (strm.avail_in == 0) strm.avail_in = next_piece(&in_left);
    result = deflate(&strm, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
  } while (result == Z_OK);
  *dst_len = strm.total_out;
  deflateEnd(&strm);
  return result == Z_STREAM_END ? Z_OK : result;
}

}  // namespace compression
