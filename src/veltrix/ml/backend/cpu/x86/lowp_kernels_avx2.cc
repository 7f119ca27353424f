// AVX2 body of the transposed int8 product: bytes widened to 16 bits and
// multiplied pairwise into 32-bit lanes (vpmaddwd), which is exact for int8
// (vpmaddubsw would saturate). The sums wrap as the twin's do.
#include <immintrin.h>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx2 {

namespace {

inline uint32_t wrap(uint32_t a, int32_t b) { return a + static_cast<uint32_t>(b); }

// Four 8-lane sums reduced to one lane each, in column order.
inline __m128i reduce4(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
  return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// R rows × C columns of sums, 16 bytes of depth per step; the last K % 16
// bytes one by one.
template <int R, int C>
void block(int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc, int32_t stride) {
  __m256i sum[R][4];
#pragma GCC unroll 2
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) sum[r][c] = _mm256_setzero_si256();
  const int32_t whole = K / 16 * 16;
  for (int32_t k = 0; k < whole; k += 16) {
    __m256i a[R];
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r)
      a[r] = _mm256_cvtepi8_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + int64_t{r} * K + k)));
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const __m256i b = _mm256_cvtepi8_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bt + int64_t{c} * K + k)));
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r) sum[r][c] = _mm256_add_epi32(sum[r][c], _mm256_madd_epi16(a[r], b));
    }
  }
  alignas(16) int32_t lanes[R][4];
#pragma GCC unroll 2
  for (int r = 0; r < R; ++r)
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[r]),
                    reduce4(sum[r][0], sum[r][1], sum[r][2], sum[r][3]));
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      uint32_t total = static_cast<uint32_t>(lanes[r][c]);
      for (int32_t k = whole; k < K; ++k)
        total = wrap(total, A[int64_t{r} * K + k] * Bt[int64_t{c} * K + k]);
      int32_t& out = acc[int64_t{r} * stride + c];
      out = static_cast<int32_t>(wrap(total, out));
    }
}

using Block = void (*)(int32_t, const int8_t*, const int8_t*, int32_t*, int32_t);
constexpr int kRows = 2;
constexpr int kCols = 4;
constexpr Block kBlocks[kRows][kCols] = {
    {block<1, 1>, block<1, 2>, block<1, 3>, block<1, 4>},
    {block<2, 1>, block<2, 2>, block<2, 3>, block<2, 4>},
};

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  if (M < 1 || N < 1 || K < 1) return;
  for (int32_t i = 0; i < M; i += kRows) {
    const int rows = M - i < kRows ? M - i : kRows;
    for (int32_t j = 0; j < N; j += kCols) {
      const int cols = N - j < kCols ? N - j : kCols;
      kBlocks[rows - 1][cols - 1](K, A + int64_t{i} * K, Bt + int64_t{j} * K,
                                  acc + int64_t{i} * stride + j, stride);
    }
  }
}

}  // namespace ml::cpu::lowp::avx2
