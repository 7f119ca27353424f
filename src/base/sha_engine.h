// Buffering and padding shared by the twin and Armv8 digests. Each
// including file instantiates the templates with its own compression, so
// that compression is inlined into update and final.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/sha.h"

namespace crypto {
// Internal linkage: the files that include this are built with different
// instruction-set flags and must not share out-of-line copies.
namespace {

// Compresses `count` consecutive 64-byte blocks into `state`.
using CompressBlocks = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Adds 8 * bytes to the bit count held as two 32-bit halves.
inline void add_bits(uint32_t* low, uint32_t* high, uint64_t bytes) {
  const uint64_t total = ((uint64_t{*high} << 32) | *low) + bytes * 8;
  *low = static_cast<uint32_t>(total);
  *high = static_cast<uint32_t>(total >> 32);
}

// Final padding: 0x80, zeros, the 64-bit big-endian bit count; one block
// when up to 55 bytes are buffered, two from 56 on.
template <CompressBlocks Compress>
inline void pad_and_compress(uint32_t* state, uint8_t* buffer, int32_t* buffered,
                             uint32_t count_low, uint32_t count_high) {
  const int b = *buffered;
  buffer[b] = 0x80;
  *buffered = b + 1;
  if (b < 56) {
    std::memset(buffer + b + 1, 0, 55 - b);
  } else {
    std::memset(buffer + b + 1, 0, 63 - b);
    Compress(state, buffer, 1);
    std::memset(buffer, 0, 56);
  }
  store_be32(buffer + 56, count_high);
  store_be32(buffer + 60, count_low);
  *buffered = 56;
  Compress(state, buffer, 1);
  *buffered = 0;
}

template <CompressBlocks Compress>
int sha1_update_with(SHA1Context* context, const void* data, int length) {
  if (length <= 0) return 1;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t n = static_cast<size_t>(length);
  if (context->buffered > 0) {
    const size_t b = static_cast<size_t>(context->buffered);
    const size_t c = std::min(n, 64 - b);
    std::memcpy(context->buffer + b, p, c);
    add_bits(&context->count_low, &context->count_high, c);
    context->buffered += static_cast<int32_t>(c);
    p += c;
    n -= c;
    if (context->buffered == 64) {
      context->block = context->buffer;
      Compress(context->state, context->block, 1);
      context->buffered = 0;
    }
  }
  if (n >= 64) {
    // Whole blocks straight from the caller's memory, no copy.
    const size_t blocks = n / 64;
    add_bits(&context->count_low, &context->count_high, blocks * 64);
    context->block = p;
    Compress(context->state, context->block, blocks);
    p += blocks * 64;
    n -= blocks * 64;
  }
  if (n > 0) {
    std::memcpy(context->buffer, p, n);
    context->buffered = static_cast<int32_t>(n);
    add_bits(&context->count_low, &context->count_high, n);
  }
  return 1;
}

template <CompressBlocks Compress>
int sha1_final_with(SHA1Context* context, uint8_t digest[20]) {
  context->block = context->buffer;
  pad_and_compress<Compress>(context->state, context->buffer, &context->buffered,
                             context->count_low, context->count_high);
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, context->state[i]);
  return 1;
}

template <CompressBlocks Compress>
int sha256_update_with(SHA256Context* context, const void* data, int length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  while (n > 0) {
    const size_t b = static_cast<size_t>(context->buffered);
    const size_t c = std::min(n, 64 - b);
    std::memcpy(context->buffer + b, p, c);
    add_bits(&context->count_low, &context->count_high, c);
    context->buffered += static_cast<int32_t>(c);
    if (context->buffered == 64) {
      Compress(context->state, context->buffer, 1);
      context->buffered = 0;
    }
    p += c;
    n -= c;
  }
  return 1;
}

template <CompressBlocks Compress>
int sha256_final_with(SHA256Context* context, uint8_t digest[32]) {
  pad_and_compress<Compress>(context->state, context->buffer, &context->buffered,
                             context->count_low, context->count_high);
  for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, context->state[i]);
  return 1;
}

}  // namespace
}  // namespace crypto
