#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "base/image/composite_bodies.h"
#include "base/image/x86/avx2_lanes.h"

namespace base::avx2 {

namespace {

// Eight pixels in place: alpha goes through as (a - 0) * 1, which is exact.
// max(v, 0) gives 0 for a not-a-number as the twin's conversion does.
inline void contrast_block(uint8_t* p, __m256 low, __m256 factor) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  __m256 v[4];
  bytes_to_floats(p, v);
  __m256i n[4];
  for (int k = 0; k < 4; ++k) {
    const __m256 scaled = _mm256_mul_ps(_mm256_sub_ps(v[k], low), factor);
    n[k] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, zero), top));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pack_bytes(n[0], n[1], n[2], n[3]));
}

}  // namespace

void contrast(Image<unsigned char>& img, const ContrastLevels& levels) {
  const __m256 low = _mm256_setr_ps(levels.low[0], levels.low[1], levels.low[2], 0.0f,
                                    levels.low[0], levels.low[1], levels.low[2], 0.0f);
  const __m256 factor =
      _mm256_setr_ps(levels.factor[0], levels.factor[1], levels.factor[2], 1.0f,
                     levels.factor[0], levels.factor[1], levels.factor[2], 1.0f);
  const int width = img.width();
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* p = img.data() + static_cast<size_t>(y) * img.stride();
    int x = 0;
    for (; x + 8 <= width; x += 8, p += 32) contrast_block(p, low, factor);
    if (x == width) continue;
    // The last pixels through a copy: nothing past the row's width is touched.
    uint8_t block[32] = {};
    const size_t bytes = static_cast<size_t>(width - x) * 4;
    std::memcpy(block, p, bytes);
    contrast_block(block, low, factor);
    std::memcpy(p, block, bytes);
  }
}

}  // namespace base::avx2
