/*
 * Applies a colour matrix in place to the RGBA pixels of a range of rows: each output channel is a
 * weighted sum of the four input channels plus a constant. Blocks of eight pixels go through
 * planes, and generic::filter_pixel does the rest of each row.
 */
#include <immintrin.h>

#include <cstdint>

#include "base/check_exception.h"
#include "base/image/filter_bodies.h"
#include "base/image/x86/avx2_lanes.h"

namespace base::avx2 {

void filter(Image<unsigned char>& image, const FilterMatrix& m, RowRange rows) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  __m256 constant[4], weight[4][4];
  for (int k = 0; k < 4; ++k) {
    // Pixels stay on the 0..255 scale, so the constant is scaled up to match: 0.5 adds 127.5.
    constant[k] = _mm256_set1_ps(255.0f * m[5 * k + 4]);
    for (int i = 0; i < 4; ++i) weight[k][i] = _mm256_set1_ps(m[5 * k + i]);
  }
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  // Width 19 gives 16 pixels in blocks and 3 singly.
  const int whole = image.width() / 8 * 8;
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    int x = 0;
    for (; x < whole; x += 8, p += 32) {
      __m256 in[4];
      load_planes(p, in);
      __m256i out[4];
      for (int k = 0; k < 4; ++k) {
        __m256 acc = constant[k];
        for (int i = 0; i < 4; ++i) acc = _mm256_fmadd_ps(in[i], weight[k][i], acc);
        // max(acc, 0) takes a not-a-number to 0, as the twin's narrowing.
        out[k] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(acc, zero), top));
      }
      store_planes(p, out);
    }
    for (; x < image.width(); ++x, p += 4) generic::filter_pixel(p, m);
  }
}

}  // namespace base::avx2
