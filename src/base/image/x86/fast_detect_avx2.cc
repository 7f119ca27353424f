/*
 * Lists the columns of a row whose pixel differs by more than a threshold from a neighbour three
 * columns away and also from one three rows away. The vector loop tests 32 columns at once, and
 * the generic body continues the list for the columns left over.
 */
#include <immintrin.h>

#include <cstdint>

#include "base/image/fast_detect_bodies.h"

namespace base::avx2 {

namespace {

inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit i set where the pair (a[i], b[i]) leaves [lo[i], hi[i]]; the
// saturated differences are non-zero exactly there.
inline uint32_t pair_differs(__m256i a, __m256i b, __m256i lo, __m256i hi) {
  const __m256i out = _mm256_or_si256(_mm256_subs_epu8(lo, _mm256_min_epu8(a, b)),
                                      _mm256_subs_epu8(_mm256_max_epu8(a, b), hi));
  return ~static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(out, _mm256_setzero_si256())));
}

}  // namespace

// Three columns on either side and three rows above and below must be readable, and output needs
// room for every column tested.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output) {
  const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
  int count = 0;
  int x = first_column;
  for (; x + 31 < end_column; x += 32) {
    const unsigned char* p = row + x;
    const __m256i c = load(p);
    // Saturation keeps the bounds within a byte: centre 250 with threshold 20 gives 230..255, so
    // no neighbour counts as too bright.
    const __m256i lo = _mm256_subs_epu8(c, t), hi = _mm256_adds_epu8(c, t);
    const uint32_t horizontal = pair_differs(load(p - 3), load(p + 3), lo, hi);
    if (horizontal == 0) continue;
    uint32_t mask = horizontal & pair_differs(load(p - 3 * stride), load(p + 3 * stride), lo, hi);
    // Clearing the lowest set bit each time yields ascending columns: mask 0b1010 writes x + 1,
    // then x + 3.
    for (; mask != 0; mask &= mask - 1) output[count++] = x + __builtin_ctz(mask);
  }
  return count + generic::fast_detect_row(row, stride, threshold, x, end_column, output + count);
}

}  // namespace base::avx2
