// AVX-512 VNNI body of the transposed int8 product. vpdpbusd multiplies
// unsigned by signed bytes, so A is copied with its sign bit flipped
// (a + 128) and 128 · Σ_k Bt[j][k] is taken off each sum; every step is a
// wrapping 32-bit add, so the sums equal the twin's bit for bit.
//
// Per call, Bt is repacked so one vector holds 4 depth bytes of 16 columns,
// and A into 4-byte groups that one broadcast reads: a tile of 8 rows × 32
// columns then needs no reduction across lanes. Both copies are padded
// with zero bytes to a multiple of 4 in depth (zero B bytes add nothing).
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx512vnni {

namespace {

constexpr int kTileRows = 8;
constexpr int kTileColumns = 32;  // two vectors of 16 sums

// R rows of the tile (R ≤ 8) over `steps` groups of 4 depth bytes; adds the
// corrected sums of the first `width` columns into acc.
template <int R>
void tile(int32_t steps, const int32_t* a, int32_t a_stride, const int8_t* b,
          const int32_t* correction, int32_t width, int32_t* acc, int32_t stride) {
  __m512i sum[R][2];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) sum[r][0] = sum[r][1] = _mm512_setzero_si512();
  for (int32_t t = 0; t < steps; ++t) {
    const __m512i b0 = _mm512_loadu_si512(b + int64_t{t} * 2 * 64);
    const __m512i b1 = _mm512_loadu_si512(b + int64_t{t} * 2 * 64 + 64);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512i x = _mm512_set1_epi32(a[int64_t{r} * a_stride + t]);
      sum[r][0] = _mm512_dpbusd_epi32(sum[r][0], x, b0);
      sum[r][1] = _mm512_dpbusd_epi32(sum[r][1], x, b1);
    }
  }
  const __mmask16 m0 = width >= 16 ? 0xffff : static_cast<__mmask16>((1u << width) - 1);
  const __mmask16 m1 = width >= 32 ? 0xffff
                                   : width <= 16 ? 0
                                                 : static_cast<__mmask16>((1u << (width - 16)) - 1);
  const __m512i c0 = _mm512_maskz_loadu_epi32(m0, correction);
  const __m512i c1 = _mm512_maskz_loadu_epi32(m1, correction + 16);
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    int32_t* out = acc + int64_t{r} * stride;
    const __m512i v0 = _mm512_maskz_loadu_epi32(m0, out);
    const __m512i v1 = _mm512_maskz_loadu_epi32(m1, out + 16);
    _mm512_mask_storeu_epi32(out, m0, _mm512_add_epi32(v0, _mm512_sub_epi32(sum[r][0], c0)));
    _mm512_mask_storeu_epi32(out + 16, m1,
                             _mm512_add_epi32(v1, _mm512_sub_epi32(sum[r][1], c1)));
  }
}

using Tile = void (*)(int32_t, const int32_t*, int32_t, const int8_t*, const int32_t*, int32_t,
                      int32_t*, int32_t);
constexpr Tile kTiles[kTileRows] = {tile<1>, tile<2>, tile<3>, tile<4>,
                                    tile<5>, tile<6>, tile<7>, tile<8>};

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  if (M < 1 || N < 1 || K < 1) return;
  const int32_t steps = (K + 3) / 4;
  const int32_t blocks = (N + kTileColumns - 1) / kTileColumns;
  // B: block, depth step, 32 columns of 4 bytes. correction[j] = 128 · ΣB.
  std::vector<int8_t> b(static_cast<size_t>(blocks) * steps * kTileColumns * 4, 0);
  std::vector<int32_t> correction(static_cast<size_t>(blocks) * kTileColumns, 0);
  for (int32_t j = 0; j < N; ++j) {
    const int8_t* column = Bt + int64_t{j} * K;
    int8_t* base = b.data() + int64_t{j / kTileColumns} * steps * kTileColumns * 4 +
                   (j % kTileColumns) * 4;
    const int32_t whole = K / 4;
    for (int32_t t = 0; t < whole; ++t)
      std::memcpy(base + int64_t{t} * kTileColumns * 4, column + int64_t{t} * 4, 4);
    if (K % 4) std::memcpy(base + int64_t{whole} * kTileColumns * 4, column + int64_t{whole} * 4,
                           static_cast<size_t>(K % 4));
    uint32_t total = 0;
    for (int32_t k = 0; k < K; ++k) total += static_cast<uint32_t>(column[k]);
    correction[static_cast<size_t>(j)] = static_cast<int32_t>(128u * total);
  }
  // A: rows of 4 · steps bytes, sign bits flipped; padding stays zero.
  std::vector<int32_t> a(static_cast<size_t>(M) * steps, 0);
  for (int32_t i = 0; i < M; ++i) {
    auto* row = reinterpret_cast<uint8_t*>(a.data() + int64_t{i} * steps);
    const int8_t* source = A + int64_t{i} * K;
    for (int32_t k = 0; k < K; ++k) row[k] = static_cast<uint8_t>(source[k]) ^ 0x80u;
  }
  for (int32_t block = 0; block < blocks; ++block) {
    const int32_t j = block * kTileColumns;
    const int32_t width = std::min(kTileColumns, N - j);
    const int8_t* panel = b.data() + int64_t{block} * steps * kTileColumns * 4;
    for (int32_t i = 0; i < M; i += kTileRows) {
      const int rows = std::min(kTileRows, M - i);
      kTiles[rows - 1](steps, a.data() + int64_t{i} * steps, steps, panel,
                       correction.data() + j, width, acc + int64_t{i} * stride + j, stride);
    }
  }
}

}  // namespace ml::cpu::lowp::avx512vnni
