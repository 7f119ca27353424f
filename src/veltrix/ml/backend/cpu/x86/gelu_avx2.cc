#include <immintrin.h>

#include "veltrix/ml/backend/cpu/gelu.h"

namespace ml::cpu::avx2 {

// gelu() eight values at a time: the same quotient, truncation and table
// entry per lane (a gather), so the same floats.
void gelu_f32(const float* in, float* out, int32_t count) {
  const float* table = gelu_table().data();
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 three = _mm256_set1_ps(3.0f), grid = _mm256_set1_ps(512.0f);
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256 x = _mm256_loadu_ps(in + j);
    const __m256 t = _mm256_mul_ps(_mm256_div_ps(_mm256_and_ps(x, abs_mask), three), grid);
    // Below 512: the truncation; 512 and up: 512; not a number: 0.
    const __m256 inside = _mm256_cmp_ps(t, grid, _CMP_LT_OQ);
    const __m256 number = _mm256_cmp_ps(t, t, _CMP_ORD_Q);
    __m256i index = _mm256_blendv_epi8(_mm256_set1_epi32(512), _mm256_cvttps_epi32(t),
                                       _mm256_castps_si256(inside));
    index = _mm256_and_si256(index, _mm256_castps_si256(number));
    const __m256 entry = _mm256_i32gather_ps(table, index, 4);
    const __m256 negative = _mm256_cmp_ps(x, zero, _CMP_LT_OQ);
    const __m256 g = _mm256_blendv_ps(entry, _mm256_sub_ps(one, entry), negative);
    _mm256_storeu_ps(out + j, _mm256_mul_ps(x, g));
  }
  for (; j < count; ++j) out[j] = gelu(in[j]);
}

}  // namespace ml::cpu::avx2
