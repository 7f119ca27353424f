/*
 * Counts the byte positions at which two images differ by at most a limit. count_within steps
 * through each image by its own stride, adds blocks of 32 bytes through within into four 64-bit
 * sums, finishes the row byte by byte, and joins both counts at the end.
 */
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>

#include "base/image/compare_bodies.h"

namespace base::avx2 {

namespace {

// Counts of 32 bytes at a time: 1 per byte within the limit, summed per
// 8 bytes by vpsadbw.
inline __m256i within(__m256i x, __m256i y, __m256i limit) {
  // One of the two saturated differences is 0, so the OR is the absolute difference: 5 and 9 give
  // 0 | 4.
  const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
  // difference <= limit, written as min(difference, limit) == difference because AVX2 has no
  // unsigned byte comparison.
  const __m256i ok = _mm256_cmpeq_epi8(_mm256_min_epu8(difference, limit), difference);
  return _mm256_sad_epu8(_mm256_and_si256(ok, _mm256_set1_epi8(1)), _mm256_setzero_si256());
}

}  // namespace

uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit) {
  // limit has to be within 0..255: the cast keeps its low byte, while the tail loop compares the
  // whole int.
  const __m256i top = _mm256_set1_epi8(static_cast<char>(limit));
  __m256i sums = _mm256_setzero_si256();
  uint64_t count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uint8_t* pa = a.data() + static_cast<size_t>(y) * a.stride();
    const uint8_t* pb = b.data() + static_cast<size_t>(y) * b.stride();
    size_t i = 0;
    for (; i + 32 <= row_bytes; i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + i));
      const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + i));
      sums = _mm256_add_epi64(sums, within(x, z, top));
    }
    for (; i < row_bytes; ++i) count += std::abs(pa[i] - pb[i]) <= limit;
  }
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
  return count + lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace base::avx2
