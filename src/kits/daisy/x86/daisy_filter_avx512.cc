/*
 * Weights 2 * half + 1 rows symmetrically and sums them into one row, sixteen columns to a
 * register. Each column depends only on the same column of the input rows, so the range can be
 * split freely between 96-column blocks, 16-column blocks and the scalar tail. With half = 0 the
 * result is just the single row scaled by f[0].
 */
#include <immintrin.h>

#include "kits/daisy/daisy_filter.h"

namespace daisy::filter::avx512 {
namespace {

// Blocks of kVectors registers of 16 columns; the sums stay in registers
// across the taps.
template <int kVectors>
int blocks(const float* f, int half, int x, int width, float* out, const float* const* rows) {
  constexpr int kBlock = 16 * kVectors;
  const int taps = 2 * half + 1;
  for (; x + kBlock <= width; x += kBlock) {
    __m512 sum[kVectors];
    const __m512 centre = _mm512_set1_ps(f[half]);
    for (int v = 0; v < kVectors; ++v) {
      sum[v] = _mm512_mul_ps(centre, _mm512_loadu_ps(rows[half] + x + 16 * v));
    }
    // Adding the mirrored rows before multiplying takes one product per pair: half = 3 needs 4
    // products for 7 rows.
    for (int k = 0; k < half; ++k) {
      const __m512 tap = _mm512_set1_ps(f[k]);
      const float* a = rows[k] + x;
      const float* b = rows[taps - 1 - k] + x;
      for (int v = 0; v < kVectors; ++v) {
        const __m512 pair = _mm512_add_ps(_mm512_loadu_ps(a + 16 * v), _mm512_loadu_ps(b + 16 * v));
        sum[v] = _mm512_add_ps(sum[v], _mm512_mul_ps(tap, pair));
      }
    }
    for (int v = 0; v < kVectors; ++v) _mm512_storeu_ps(out + x + 16 * v, sum[v]);
  }
  return x;
}

}  // namespace

void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows) {
  // For width 250 this covers columns 0 to 191, the next call 192 to 239, and the scalar loop the
  // last 10.
  int x = blocks<6>(f, half, 0, width, out, rows);
  x = blocks<1>(f, half, x, width, out, rows);
  const int taps = 2 * half + 1;
  for (; x < width; ++x) {
    float sum = f[half] * rows[half][x];
    for (int k = 0; k < half; ++k) sum += f[k] * (rows[k][x] + rows[taps - 1 - k][x]);
    out[x] = sum;
  }
}

}  // namespace daisy::filter::avx512
