/*
 * Blends 2 * half + 1 input rows into one output row with mirrored weights, eight columns to a
 * register. The work passes from 48-column blocks to 8-column blocks to a scalar tail, with x
 * carrying the first unwritten column between them. The rows and the output need no particular
 * alignment, since the loads and stores are the unaligned kind.
 */
#include <immintrin.h>

#include "kits/daisy/daisy_filter.h"

namespace daisy::filter::avx2 {
namespace {

// Blocks of kVectors registers of 8 columns; the sums stay in registers
// across the taps.
template <int kVectors>
int blocks(const float* f, int half, int x, int width, float* out, const float* const* rows) {
  constexpr int kBlock = 8 * kVectors;
  const int taps = 2 * half + 1;
  // A block runs only if it fits whole, so nothing at or past width is read or written; a width
  // below kBlock returns x unchanged.
  for (; x + kBlock <= width; x += kBlock) {
    __m256 sum[kVectors];
    const __m256 centre = _mm256_set1_ps(f[half]);
    for (int v = 0; v < kVectors; ++v) {
      sum[v] = _mm256_mul_ps(centre, _mm256_loadu_ps(rows[half] + x + 8 * v));
    }
    for (int k = 0; k < half; ++k) {
      const __m256 tap = _mm256_set1_ps(f[k]);
      const float* a = rows[k] + x;
      const float* b = rows[taps - 1 - k] + x;
      for (int v = 0; v < kVectors; ++v) {
        const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(a + 8 * v), _mm256_loadu_ps(b + 8 * v));
        sum[v] = _mm256_add_ps(sum[v], _mm256_mul_ps(tap, pair));
      }
    }
    for (int v = 0; v < kVectors; ++v) _mm256_storeu_ps(out + x + 8 * v, sum[v]);
  }
  return x;
}

}  // namespace

void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows) {
  int x = blocks<6>(f, half, 0, width, out, rows);
  x = blocks<1>(f, half, x, width, out, rows);
  const int taps = 2 * half + 1;
  for (; x < width; ++x) {
    // Adds the centre first, then the pairs from the outermost inward, the same order as the
    // vector blocks.
    float sum = f[half] * rows[half][x];
    for (int k = 0; k < half; ++k) sum += f[k] * (rows[k][x] + rows[taps - 1 - k][x]);
    out[x] = sum;
  }
}

}  // namespace daisy::filter::avx2
