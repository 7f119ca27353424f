// The AVX-512F micro-kernel of the float product. Each output value is the
// twin's: per 192-deep block, a fused chain over the depth in order starting
// at zero, then added to C. Only the tiling around it differs from the AVX2
// body: B packed per depth block into 32-wide panels (two vectors), 12 rows
// × 32 columns of accumulators, A packed twelve rows at a time per chunk of
// rows when there are many panels and read in place otherwise. Blocks of
// fewer than six rows go to the AVX2 body's few-rows path.
#include <immintrin.h>

#include <cstdint>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::cpu::avx512 {

namespace {

// No inline or template code shared with other files is used here: a copy
// built for AVX-512 could be the one the linker keeps for every caller.
constexpr int64_t kDepth = 192;  // the twin's depth block: part of the result
constexpr int64_t kColumns = 32;
constexpr int64_t kRows = 12;
constexpr int64_t kRowChunk = 8 * kRows;  // packed A of a chunk stays in L2
constexpr int64_t kPackedPanels = 4;      // fewer: A read in place

inline int64_t least(int64_t a, int64_t b) { return a < b ? a : b; }

inline __mmask16 lanes_below(int64_t count) {
  return count >= 16 ? static_cast<__mmask16>(0xffff)
                     : count <= 0 ? static_cast<__mmask16>(0)
                                  : static_cast<__mmask16>((1u << count) - 1);
}

// R rows (R ≤ 12) of sums over one 32-wide panel: row r's depth step kk at
// a[kk * 12 + r] when packed (twelve rows interleaved per step), else at
// a[r * lda + kk] (rows read in place); then C += sums for the `width`
// columns that exist.
template <int R, bool Packed>
void tile(int64_t d, const float* a, int64_t lda, const float* panel, float* C, int64_t N,
          int64_t width) {
  __m512 acc[R][2];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_ps();
  for (int64_t kk = 0; kk < d; ++kk) {
    const __m512 b0 = _mm512_loadu_ps(panel + kk * kColumns);
    const __m512 b1 = _mm512_loadu_ps(panel + kk * kColumns + 16);
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
      const __m512 x = _mm512_set1_ps(Packed ? a[kk * kRows + r] : a[r * lda + kk]);
      acc[r][0] = _mm512_fmadd_ps(x, b0, acc[r][0]);
      acc[r][1] = _mm512_fmadd_ps(x, b1, acc[r][1]);
    }
  }
  if (width == kColumns) {
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
      float* c = C + r * N;
      _mm512_storeu_ps(c, _mm512_add_ps(_mm512_loadu_ps(c), acc[r][0]));
      _mm512_storeu_ps(c + 16, _mm512_add_ps(_mm512_loadu_ps(c + 16), acc[r][1]));
    }
    return;
  }
  const __mmask16 m0 = lanes_below(width), m1 = lanes_below(width - 16);
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) {
    float* c = C + r * N;
    _mm512_mask_storeu_ps(c, m0, _mm512_add_ps(_mm512_maskz_loadu_ps(m0, c), acc[r][0]));
    _mm512_mask_storeu_ps(c + 16, m1,
                          _mm512_add_ps(_mm512_maskz_loadu_ps(m1, c + 16), acc[r][1]));
  }
}

using Tile = void (*)(int64_t, const float*, int64_t, const float*, float*, int64_t, int64_t);

template <bool Packed>
struct Tiles {
  static constexpr Tile kByRows[kRows] = {
      tile<1, Packed>, tile<2, Packed>, tile<3, Packed>,  tile<4, Packed>,
      tile<5, Packed>, tile<6, Packed>, tile<7, Packed>,  tile<8, Packed>,
      tile<9, Packed>, tile<10, Packed>, tile<11, Packed>, tile<12, Packed>};
};

// Scratch blocks of this file's own.
struct Scratch {
  float* block;
  explicit Scratch(int64_t floats)
      : block(floats > 0 ? static_cast<float*>(base::detail::alloc(
                               static_cast<size_t>(floats) * sizeof(float)))
                         : nullptr) {}
  ~Scratch() {
    if (block) base::free(block);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

}  // namespace

void sgemm_kernel(const SgemmRange& range, int32_t M, int32_t N, int32_t K, const float* A,
                  const float* B, float* C) {
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t r1 = static_cast<int64_t>(range.row_end);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t c1 = static_cast<int64_t>(range.column_end);
  if (c1 <= c0 || r1 <= r0 || K <= 0) return;
  if (r1 - r0 < 6) return avx2::sgemm_kernel(range, M, N, K, A, B, C);
  const int64_t panels = (c1 - c0 + kColumns - 1) / kColumns;
  const bool pack_a = panels >= kPackedPanels;
  Scratch packed_b(panels * kDepth * kColumns);
  Scratch packed_a(pack_a ? kRowChunk * kDepth : 0);
  for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
    const int64_t d = least(kDepth, K - k0);
    // Panels of 32 columns, zero past the range's last column.
    for (int64_t p = 0; p < panels; ++p) {
      const int64_t cb = c0 + p * kColumns;
      const int64_t w = least(kColumns, c1 - cb);
      const __mmask16 m0 = lanes_below(w), m1 = lanes_below(w - 16);
      float* panel = packed_b.block + p * kDepth * kColumns;
      for (int64_t kk = 0; kk < d; ++kk) {
        const float* row = B + (k0 + kk) * N + cb;
        _mm512_storeu_ps(panel + kk * kColumns, _mm512_maskz_loadu_ps(m0, row));
        _mm512_storeu_ps(panel + kk * kColumns + 16, _mm512_maskz_loadu_ps(m1, row + 16));
      }
    }
    for (int64_t chunk = r0; chunk < r1; chunk += kRowChunk) {
      const int64_t chunk_rows = least(kRowChunk, r1 - chunk);
      if (pack_a) {
        for (int64_t g = 0; g < chunk_rows; g += kRows) {
          float* group = packed_a.block + g * kDepth;
          const int64_t rows = least(kRows, chunk_rows - g);
          for (int64_t r = 0; r < rows; ++r) {
            const float* row = A + (chunk + g + r) * K + k0;
            for (int64_t kk = 0; kk < d; ++kk) group[kk * kRows + r] = row[kk];
          }
        }
      }
      for (int64_t p = 0; p < panels; ++p) {
        const int64_t cb = c0 + p * kColumns;
        const int64_t w = least(kColumns, c1 - cb);
        const float* panel = packed_b.block + p * kDepth * kColumns;
        for (int64_t g = 0; g < chunk_rows; g += kRows) {
          float* out = C + (chunk + g) * N + cb;
          const int64_t rows = least(kRows, chunk_rows - g);
          if (pack_a)
            Tiles<true>::kByRows[rows - 1](d, packed_a.block + g * kDepth, 0, panel, out, N, w);
          else
            Tiles<false>::kByRows[rows - 1](d, A + (chunk + g) * K + k0, K, panel, out, N, w);
        }
      }
    }
  }
}

}  // namespace ml::cpu::avx512
