// The AVX2/FMA micro-kernel of the float product. Each output value is the
// twin's: per 192-deep block, a fused chain over the depth in order starting
// at zero, then added to C; only the tiling around it differs (B packed per
// depth block into 16-wide panels, A packed six rows at a time when there
// are many panels, read in place otherwise), which no value's arithmetic
// sees.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::cpu::avx2 {

namespace {

constexpr int64_t kDepth = 192;  // the twin's depth block: part of the result
constexpr int64_t kColumns = 16;
constexpr int64_t kRows = 6;
constexpr int64_t kRowChunk = 16 * kRows;  // packed A of a chunk stays in L2

// acc[r] (two vectors) over six rows of A (row r's depth step kk at
// a[r][kk * Step]: packed rows interleave, rows read in place have step 1;
// absent rows read zeros) and one 16-wide panel, then C += acc for the
// `rows` × `width` corner that exists. The loops over r are unrolled so the
// twelve sums stay in registers.
template <int64_t Step>
void micro_tile(int64_t d, const float* const a[kRows], const float* panel, float* C, int64_t N,
                int64_t rows, int64_t width) {
  __m256 acc[kRows][2];
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
  for (int64_t kk = 0; kk < d; ++kk) {
    const __m256 b0 = _mm256_loadu_ps(panel + kk * kColumns);
    const __m256 b1 = _mm256_loadu_ps(panel + kk * kColumns + 8);
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
      const __m256 x = _mm256_broadcast_ss(a[r] + kk * Step);
      acc[r][0] = _mm256_fmadd_ps(x, b0, acc[r][0]);
      acc[r][1] = _mm256_fmadd_ps(x, b1, acc[r][1]);
    }
  }
  if (rows == kRows && width == kColumns) {
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
      float* c = C + r * N;
      _mm256_storeu_ps(c, _mm256_add_ps(_mm256_loadu_ps(c), acc[r][0]));
      _mm256_storeu_ps(c + 8, _mm256_add_ps(_mm256_loadu_ps(c + 8), acc[r][1]));
    }
    return;
  }
  alignas(32) float lanes[kRows][kColumns];
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r) {
    _mm256_store_ps(lanes[r], acc[r][0]);
    _mm256_store_ps(lanes[r] + 8, acc[r][1]);
  }
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t lane = 0; lane < width; ++lane) C[r * N + lane] += lanes[r][lane];
}

// One row (a dense layer of one input row, a decoding step's output over
// the vocabulary): B's rows are read in order, each once, four at a time,
// into a scratch row of the block's sums, so a wide B streams from memory
// instead of being walked in column strips a whole row apart. Each value
// is still the fused chain over a depth block from zero, in depth order,
// then added to C.
void one_row(int64_t r0, int64_t c0, int64_t c1, int32_t N, int32_t K, const float* A,
             const float* B, float* C) {
  constexpr int kGroup = 4;
  const int64_t width = c1 - c0;
  thread_local std::vector<float> scratch;
  if (static_cast<int64_t>(scratch.size()) < width) scratch.resize(static_cast<size_t>(width));
  float* acc = scratch.data();
  const float* a = A + r0 * K;
  float* c = C + r0 * N + c0;
  const int64_t vectors = width & ~int64_t{7};
  for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
    const int64_t d = std::min(kDepth, K - k0);
    std::fill_n(acc, width, 0.0f);
    int64_t kk = 0;
    for (; kk + kGroup <= d; kk += kGroup) {
      const float* b[kGroup];
      __m256 x[kGroup];
#pragma GCC unroll 4
      for (int g = 0; g < kGroup; ++g) {
        b[g] = B + (k0 + kk + g) * N + c0;
        x[g] = _mm256_broadcast_ss(a + k0 + kk + g);
      }
      int64_t j = 0;
      for (; j < vectors; j += 8) {
        __m256 sum = _mm256_loadu_ps(acc + j);
#pragma GCC unroll 4
        for (int g = 0; g < kGroup; ++g) sum = _mm256_fmadd_ps(x[g], _mm256_loadu_ps(b[g] + j), sum);
        _mm256_storeu_ps(acc + j, sum);
      }
      for (; j < width; ++j) {
        float sum = acc[j];
        for (int g = 0; g < kGroup; ++g) sum = std::fma(a[k0 + kk + g], b[g][j], sum);
        acc[j] = sum;
      }
    }
    for (; kk < d; ++kk) {
      const float* b = B + (k0 + kk) * N + c0;
      const __m256 x = _mm256_broadcast_ss(a + k0 + kk);
      int64_t j = 0;
      for (; j < vectors; j += 8)
        _mm256_storeu_ps(acc + j,
                         _mm256_fmadd_ps(x, _mm256_loadu_ps(b + j), _mm256_loadu_ps(acc + j)));
      for (; j < width; ++j) acc[j] = std::fma(a[k0 + kk], b[j], acc[j]);
    }
    int64_t j = 0;
    for (; j < vectors; j += 8)
      _mm256_storeu_ps(c + j, _mm256_add_ps(_mm256_loadu_ps(c + j), _mm256_loadu_ps(acc + j)));
    for (; j < width; ++j) c[j] += acc[j];
  }
}

// Fewer rows than a packed group: B read in place, with no packing of a
// whole depth block for a row or two (one row: `one_row`). Each
// value is still the fused chain over a depth block from zero, then added
// to C; columns past the last whole 8 take the same chain one at a time.
template <int R>
void few_rows(int64_t r0, int64_t c0, int64_t c1, int32_t N, int32_t K, const float* A,
              const float* B, float* C) {
  if constexpr (R == 1) return one_row(r0, c0, c1, N, K, A, B, C);
  for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
    const int64_t d = std::min(kDepth, K - k0);
    int64_t cb = c0;
    // 16 columns (a cache line of B's row) per pass, then 8.
    for (; cb + 16 <= c1; cb += 16) {
      __m256 acc[R][2];
#pragma GCC unroll 5
      for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
      for (int64_t kk = 0; kk < d; ++kk) {
        const float* b = B + (k0 + kk) * N + cb;
        const __m256 b0 = _mm256_loadu_ps(b), b1 = _mm256_loadu_ps(b + 8);
#pragma GCC unroll 5
        for (int r = 0; r < R; ++r) {
          const __m256 x = _mm256_broadcast_ss(A + (r0 + r) * K + k0 + kk);
          acc[r][0] = _mm256_fmadd_ps(x, b0, acc[r][0]);
          acc[r][1] = _mm256_fmadd_ps(x, b1, acc[r][1]);
        }
      }
#pragma GCC unroll 5
      for (int r = 0; r < R; ++r) {
        float* c = C + (r0 + r) * N + cb;
        _mm256_storeu_ps(c, _mm256_add_ps(_mm256_loadu_ps(c), acc[r][0]));
        _mm256_storeu_ps(c + 8, _mm256_add_ps(_mm256_loadu_ps(c + 8), acc[r][1]));
      }
    }
    for (; cb + 8 <= c1; cb += 8) {
      __m256 acc[R];
#pragma GCC unroll 5
      for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
      for (int64_t kk = 0; kk < d; ++kk) {
        const __m256 b = _mm256_loadu_ps(B + (k0 + kk) * N + cb);
#pragma GCC unroll 5
        for (int r = 0; r < R; ++r)
          acc[r] = _mm256_fmadd_ps(_mm256_broadcast_ss(A + (r0 + r) * K + k0 + kk), b, acc[r]);
      }
#pragma GCC unroll 5
      for (int r = 0; r < R; ++r) {
        float* c = C + (r0 + r) * N + cb;
        _mm256_storeu_ps(c, _mm256_add_ps(_mm256_loadu_ps(c), acc[r]));
      }
    }
    for (; cb < c1; ++cb)
      for (int r = 0; r < R; ++r) {
        float acc = 0.0f;
        for (int64_t kk = 0; kk < d; ++kk)
          acc = std::fma(A[(r0 + r) * K + k0 + kk], B[(k0 + kk) * N + cb], acc);
        C[(r0 + r) * N + cb] += acc;
      }
  }
}

}  // namespace

void sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                  const float* B, float* C) {
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t r1 = static_cast<int64_t>(range.row_end);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t c1 = static_cast<int64_t>(range.column_end);
  if (c1 <= c0 || r1 <= r0 || K <= 0) return;
  switch (r1 - r0) {
    case 1: return few_rows<1>(r0, c0, c1, N, K, A, B, C);
    case 2: return few_rows<2>(r0, c0, c1, N, K, A, B, C);
    case 3: return few_rows<3>(r0, c0, c1, N, K, A, B, C);
    case 4: return few_rows<4>(r0, c0, c1, N, K, A, B, C);
    case 5: return few_rows<5>(r0, c0, c1, N, K, A, B, C);
    default: break;
  }
  const int64_t panels = (c1 - c0 + kColumns - 1) / kColumns;
  std::vector<float> packed_b(static_cast<size_t>(panels * kDepth * kColumns));
  constexpr int64_t kPackedPanels = 8;
  const bool pack_a = panels >= kPackedPanels;
  std::vector<float> packed_a(pack_a ? static_cast<size_t>(kRowChunk * kDepth) : 0);
  const std::vector<float> zeros(static_cast<size_t>(kDepth), 0.0f);
  for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
    const int64_t d = std::min(kDepth, K - k0);
    // Panels of 16 columns, zero past the range's last column.
    for (int64_t p = 0; p < panels; ++p) {
      const int64_t cb = c0 + p * kColumns;
      const int64_t w = std::min(kColumns, c1 - cb);
      float* panel = packed_b.data() + p * kDepth * kColumns;
      for (int64_t kk = 0; kk < d; ++kk) {
        std::copy_n(B + (k0 + kk) * N + cb, w, panel + kk * kColumns);
        std::fill(panel + kk * kColumns + w, panel + (kk + 1) * kColumns, 0.0f);
      }
    }
    for (int64_t chunk = r0; chunk < r1; chunk += kRowChunk) {
      const int64_t chunk_rows = std::min(kRowChunk, r1 - chunk);
      // Few panels: A's rows read in place (packing them would cost a good
      // part of the products); many: six rows interleaved per depth step,
      // absent rows zeros.
      if (pack_a) {
        for (int64_t g = 0; g < chunk_rows; g += kRows) {
          float* group = packed_a.data() + g * kDepth;
          for (int64_t r = 0; r < kRows; ++r) {
            if (g + r < chunk_rows) {
              const float* row = A + (chunk + g + r) * K + k0;
              for (int64_t kk = 0; kk < d; ++kk) group[kk * kRows + r] = row[kk];
            } else {
              for (int64_t kk = 0; kk < d; ++kk) group[kk * kRows + r] = 0.0f;
            }
          }
        }
      }
      for (int64_t p = 0; p < panels; ++p) {
        const int64_t cb = c0 + p * kColumns;
        const int64_t w = std::min(kColumns, c1 - cb);
        const float* panel = packed_b.data() + p * kDepth * kColumns;
        for (int64_t g = 0; g < chunk_rows; g += kRows) {
          float* out = C + (chunk + g) * N + cb;
          const int64_t rows = std::min(kRows, chunk_rows - g);
          const float* a[kRows];
          if (pack_a) {
            for (int64_t r = 0; r < kRows; ++r) a[r] = packed_a.data() + g * kDepth + r;
            micro_tile<kRows>(d, a, panel, out, N, rows, w);
          } else {
            for (int64_t r = 0; r < kRows; ++r)
              a[r] = g + r < chunk_rows ? A + (chunk + g + r) * K + k0 : zeros.data();
            micro_tile<1>(d, a, panel, out, N, rows, w);
          }
        }
      }
    }
  }
}

}  // namespace ml::cpu::avx2
