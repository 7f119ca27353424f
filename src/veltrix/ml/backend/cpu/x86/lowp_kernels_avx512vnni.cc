// AVX-512 VNNI body of the transposed int8 product. vpdpbusd multiplies
// unsigned by signed bytes, so A is read with its sign bit flipped
// (a + 128) and 128 · Σ_k Bt[j][k] is taken off each sum; every step is a
// wrapping 32-bit add, so the sums equal the twin's bit for bit. The depth
// tail is a masked load: padding bytes are zero in Bt, so they add nothing.
#include <immintrin.h>

#include <vector>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx512vnni {

namespace {

inline __m128i reduce4(__m512i s0, __m512i s1, __m512i s2, __m512i s3) {
  const auto half = [](__m512i v) {
    return _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  };
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(half(s0), half(s1)),
                                      _mm256_hadd_epi32(half(s2), half(s3)));
  return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

inline __mmask64 tail_mask(int32_t count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// R rows × C columns, 64 bytes of depth per step; `column_sum` holds
// Σ_k Bt[j][k] for the block's columns. The loops over rows and columns are
// unrolled so the sums stay in registers.
template <int R, int C>
void block(int32_t K, const int8_t* A, const int8_t* Bt, const int32_t* column_sum, int32_t* acc,
           int32_t stride) {
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  __m512i sum[R][4];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) sum[r][c] = _mm512_setzero_si512();
  for (int32_t k = 0; k < K; k += 64) {
    const __mmask64 mask = tail_mask(K - k);
    __m512i a[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
      a[r] = _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, A + int64_t{r} * K + k), flip);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const __m512i b = _mm512_maskz_loadu_epi8(mask, Bt + int64_t{c} * K + k);
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) sum[r][c] = _mm512_dpbusd_epi32(sum[r][c], a[r], b);
    }
  }
  alignas(16) int32_t lanes[R][4];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[r]),
                    reduce4(sum[r][0], sum[r][1], sum[r][2], sum[r][3]));
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      const uint32_t total =
          static_cast<uint32_t>(lanes[r][c]) - 128u * static_cast<uint32_t>(column_sum[c]);
      int32_t& out = acc[int64_t{r} * stride + c];
      out = static_cast<int32_t>(static_cast<uint32_t>(out) + total);
    }
}

using Block = void (*)(int32_t, const int8_t*, const int8_t*, const int32_t*, int32_t*, int32_t);
constexpr int kRows = 4;
constexpr int kCols = 4;
constexpr Block kBlocks[kRows][kCols] = {
    {block<1, 1>, block<1, 2>, block<1, 3>, block<1, 4>},
    {block<2, 1>, block<2, 2>, block<2, 3>, block<2, 4>},
    {block<3, 1>, block<3, 2>, block<3, 3>, block<3, 4>},
    {block<4, 1>, block<4, 2>, block<4, 3>, block<4, 4>},
};

// Σ_k Bt[j][k] for every column, by the same instruction over bytes of 1.
std::vector<int32_t> column_sums(int32_t N, int32_t K, const int8_t* Bt) {
  const __m512i ones = _mm512_set1_epi8(1);
  std::vector<int32_t> sums(static_cast<size_t>(N));
  for (int32_t j = 0; j < N; ++j) {
    __m512i s = _mm512_setzero_si512();
    for (int32_t k = 0; k < K; k += 64)
      s = _mm512_dpbusd_epi32(s, ones, _mm512_maskz_loadu_epi8(tail_mask(K - k),
                                                               Bt + int64_t{j} * K + k));
    sums[static_cast<size_t>(j)] = _mm512_reduce_add_epi32(s);
  }
  return sums;
}

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  if (M < 1 || N < 1 || K < 1) return;
  const std::vector<int32_t> sums = column_sums(N, K, Bt);
  for (int32_t i = 0; i < M; i += kRows) {
    const int rows = M - i < kRows ? M - i : kRows;
    for (int32_t j = 0; j < N; j += kCols) {
      const int cols = N - j < kCols ? N - j : kCols;
      kBlocks[rows - 1][cols - 1](K, A + int64_t{i} * K, Bt + int64_t{j} * K, sums.data() + j,
                                  acc + int64_t{i} * stride + j, stride);
    }
  }
}

}  // namespace ml::cpu::lowp::avx512vnni
