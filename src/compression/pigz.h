// Parallel gzip: one standard gzip member (RFC 1952) whose deflate stream is
// made of 128 KiB jobs deflated independently, each ending with a sync
// flush, and a serial reader and writer of single members.
#pragma once

#include <zlib.h>

#include <cstddef>

namespace compression {

// Writes the gzip member of src[0..src_len) at zlib `level` (-1 or 0..9) into
// dst: a 10-byte header (no name, no time, OS Unix, extra flags 2 for level
// 9, 4 for level 1, else 0), the jobs' outputs in input order, a final empty
// block 0x03 0x00, the CRC-32 and the length modulo 2^32. *dst_len is the
// capacity on entry and the member's length on return; a member that would
// not fit, or a level zlib refuses, is a failed check (veltrix::CheckException).
// The jobs run in the caller's current task arena. Returns Z_OK.
int pigz_compress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src,
                  unsigned long src_len, int level);

// Member length never exceeded for `src_len` input bytes:
// 20 + jobs * compressBound(128 KiB).
size_t pigz_compress_bound(size_t src_len);

// Inflates the first gzip member at src into dst; bytes after its trailer are
// ignored. *dst_len is the capacity on entry and the bytes produced on
// return, also on failure. Returns Z_OK; Z_DATA_ERROR for corrupt or
// truncated input or a destination too small; other zlib errors as zlib
// reports them.
int gzip_decompress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src,
                    unsigned long src_len);

// Serial one-call gzip writer at zlib `level` (deflate with the gzip wrapper).
// Returns Z_OK when the member is complete, else zlib's error (Z_BUF_ERROR
// when dst is too small); *dst_len is the bytes produced.
int gzip_compress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src,
                  unsigned long src_len, int level);

// zlib memory hooks over the program's allocator: zeroed blocks, null on
// failure (zlib then reports Z_MEM_ERROR).
void* zlib_alloc(void* opaque, unsigned int items, unsigned int size);
void zlib_free(void* opaque, void* address);

}  // namespace compression
