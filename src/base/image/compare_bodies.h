// The bodies of compare: the twin (the portable body and the oracle),
// Advanced SIMD and AVX2, all counting exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/image/image.h"

namespace base {

// How many samples of the first `row_bytes` of every row of `a` and `b`
// (same height) differ by at most `limit` (0..255).
using CountWithin = uint64_t (*)(const Image<unsigned char>& a, const Image<unsigned char>& b,
                                 size_t row_bytes, int limit);

// One instruction set's body and its name.
struct CompareBody {
  CountWithin count_within;
  const char* name;
};

// The body for the running processor: Advanced SIMD on aarch64, AVX2 on
// x86_64, the twin elsewhere.
CompareBody compare_body();

// Any processor.
namespace twin {
uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit);
}  // namespace neon
#endif

#if defined(__x86_64__)
// Any x86_64 processor (the build's own level).
namespace avx2 {
uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit);
}  // namespace avx2
#endif

}  // namespace base
