// AVX-512BW body of the transposed int8 product, for processors without
// VNNI. Bytes are widened to 16 bits and multiplied pairwise into 32-bit
// lanes (vpmaddwd): a pair of int8 products is at most 2 · 128² = 32768,
// exact in 32 bits, where vpmaddubsw would saturate at 16. Every step is a
// wrapping 32-bit add, so the sums equal the twin's bit for bit.
//
// The weights are widened once into blocks of 32 columns in which one
// vector holds 2 depth values of 16 columns; A's rows are widened per call
// into 2-value groups that one broadcast reads. A tile of 8 rows × 32
// columns then needs no reduction across lanes.
#include <immintrin.h>

#include <cstring>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx512 {

namespace {

// No inline or template code shared with other files is used here: a copy
// built for AVX-512 could be the one the linker keeps for every caller.
constexpr int kTileRows = 8;
constexpr int kTileColumns = 32;  // two vectors of 16 sums

inline int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

inline __mmask16 lanes_below(int32_t count) {
  return count >= 16 ? static_cast<__mmask16>(0xffff)
                     : count <= 0 ? static_cast<__mmask16>(0)
                                  : static_cast<__mmask16>((1u << count) - 1);
}

// sum += x in the register that holds sum (GCC otherwise adds into a new
// register and copies it back on every step).
inline void add_into(__m512i& sum, __m512i x) {
  __asm__("vpaddd %1, %0, %0" : "+v"(sum) : "v"(x));
}

// R rows (R ≤ 8) over `steps` pairs of depth values; adds the sums of the
// first `width` columns into acc.
template <int R>
void tile(int32_t steps, const int32_t* a, int32_t a_stride, const int16_t* b, int32_t width,
          int32_t* acc, int32_t stride) {
  __m512i sum[R][2];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) sum[r][0] = sum[r][1] = _mm512_setzero_si512();
  for (int32_t t = 0; t < steps; ++t) {
    const __m512i b0 = _mm512_loadu_si512(b + int64_t{t} * 2 * 32);
    const __m512i b1 = _mm512_loadu_si512(b + int64_t{t} * 2 * 32 + 32);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512i x = _mm512_set1_epi32(a[int64_t{r} * a_stride + t]);
      add_into(sum[r][0], _mm512_madd_epi16(x, b0));
      add_into(sum[r][1], _mm512_madd_epi16(x, b1));
    }
  }
  const __mmask16 m0 = lanes_below(width);
  const __mmask16 m1 = lanes_below(width - 16);
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    int32_t* out = acc + int64_t{r} * stride;
    _mm512_mask_storeu_epi32(out, m0, _mm512_add_epi32(_mm512_maskz_loadu_epi32(m0, out),
                                                       sum[r][0]));
    _mm512_mask_storeu_epi32(out + 16, m1,
                             _mm512_add_epi32(_mm512_maskz_loadu_epi32(m1, out + 16), sum[r][1]));
  }
}

using Tile = void (*)(int32_t, const int32_t*, int32_t, const int16_t*, int32_t, int32_t*,
                      int32_t);
constexpr Tile kTiles[kTileRows] = {tile<1>, tile<2>, tile<3>, tile<4>,
                                    tile<5>, tile<6>, tile<7>, tile<8>};

// One row of K bytes as `steps` groups of two int16 values, zero past K.
void widen_row(int32_t K, int32_t steps, const int8_t* source, int32_t* row) {
  auto* out = reinterpret_cast<int16_t*>(row);
  int32_t k = 0;
  for (; k + 32 <= K; k += 32)
    _mm512_storeu_si512(out + k, _mm512_cvtepi8_epi16(
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + k))));
  for (; k < K; ++k) out[k] = source[k];
  for (; k < 2 * steps; ++k) out[k] = 0;
}

}  // namespace

int64_t packed_weight_values(int32_t N, int32_t K) {
  const int64_t blocks = (int64_t{N} + kTileColumns - 1) / kTileColumns;
  return blocks * ((int64_t{K} + 1) / 2) * kTileColumns * 2;
}

void pack_weights(int32_t N, int32_t K, const int8_t* Bt, int16_t* packed) {
  const int32_t steps = (K + 1) / 2;
  std::memset(packed, 0, static_cast<size_t>(packed_weight_values(N, K)) * sizeof(int16_t));
  for (int32_t j = 0; j < N; ++j) {
    const int8_t* column = Bt + int64_t{j} * K;
    int16_t* base = packed + int64_t{j / kTileColumns} * steps * kTileColumns * 2 +
                    (j % kTileColumns) * 2;
    for (int32_t k = 0; k < K; ++k) base[int64_t{k / 2} * kTileColumns * 2 + k % 2] = column[k];
  }
}

void packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int16_t* packed,
                   int32_t* acc, int32_t stride) {
  if (M < 1 || N < 1 || K < 1) return;
  const int32_t steps = (K + 1) / 2;
  auto* a = static_cast<int32_t*>(
      base::detail::alloc(static_cast<size_t>(M) * static_cast<size_t>(steps) * sizeof(int32_t)));
  for (int32_t i = 0; i < M; ++i) widen_row(K, steps, A + int64_t{i} * K, a + int64_t{i} * steps);
  const int32_t blocks = (N + kTileColumns - 1) / kTileColumns;
  for (int32_t block = 0; block < blocks; ++block) {
    const int32_t j = block * kTileColumns;
    const int32_t width = smaller(kTileColumns, N - j);
    const int16_t* panel = packed + int64_t{block} * steps * kTileColumns * 2;
    for (int32_t i = 0; i < M; i += kTileRows) {
      const int rows = smaller(kTileRows, M - i);
      kTiles[rows - 1](steps, a + int64_t{i} * steps, steps, panel, width,
                       acc + int64_t{i} * stride + j, stride);
    }
  }
  base::free(a);
}

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  if (M < 1 || N < 1 || K < 1) return;
  auto* packed = static_cast<int16_t*>(
      base::detail::alloc(static_cast<size_t>(packed_weight_values(N, K)) * sizeof(int16_t)));
  pack_weights(N, K, Bt, packed);
  packed_kernel(M, N, K, A, packed, acc, stride);
  base::free(packed);
}

}  // namespace ml::cpu::lowp::avx512
