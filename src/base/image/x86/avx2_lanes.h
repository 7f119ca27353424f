// Byte and float lane moves the AVX2 image bodies share.
#pragma once

#include <immintrin.h>

namespace base::avx2 {

// The 32 bytes of `p` as four vectors of eight floats, in memory order.
inline void bytes_to_floats(const void* p, __m256 out[4]) {
  const __m256i v = _mm256_loadu_si256(static_cast<const __m256i*>(p));
  const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
  out[0] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(low));
  out[1] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(low, low)));
  out[2] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(high));
  out[3] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(high, high)));
}

// Four vectors of eight 32-bit integers, each 0..255, as 32 bytes in order.
// The packs work per 128-bit half, so the result's 4-byte groups come out
// as 0 2 4 6 1 3 5 7 and one permutation puts them back.
inline __m256i pack_bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  return _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Within each 128-bit half: 4 pixels <-> 4 planes of 4 bytes (its own
// inverse).
inline __m256i transpose_quads(__m256i v) {
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(v, order);
}

// Eight RGBA pixels at `p` as four planes (R, G, B, A) of eight floats.
inline void load_planes(const void* p, __m256 planes[4]) {
  const __m256i planar = _mm256_permutevar8x32_epi32(
      transpose_quads(_mm256_loadu_si256(static_cast<const __m256i*>(p))),
      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  alignas(32) unsigned char bytes[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), planar);
  bytes_to_floats(bytes, planes);
}

// Four planes of eight 32-bit integers (each 0..255) as eight RGBA pixels.
inline void store_planes(void* p, const __m256i planes[4]) {
  const __m256i pixels = transpose_quads(_mm256_permutevar8x32_epi32(
      pack_bytes(planes[0], planes[1], planes[2], planes[3]),
      _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
  _mm256_storeu_si256(static_cast<__m256i*>(p), pixels);
}

}  // namespace base::avx2
