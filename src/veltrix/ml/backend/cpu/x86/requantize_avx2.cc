// AVX2 form of the whole-group requantisation with one multiplier and
// shift: SQRDMULH, the rounding shift with ties towards +∞, the wrapping
// zero-point add and the saturating narrowing, lane for lane the scalar
// steps of lowp_arithmetic.h.
#include <immintrin.h>

#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx2 {

void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out) {
  s &= 31;
  const __m256i multiplier = _mm256_set1_epi32(m);
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
  const __m256i zero_point = _mm256_set1_epi32(z_out);
  const __m256i ones = _mm256_set1_epi32(1);
  const __m128i shift = _mm_cvtsi32_si128(s);
  const __m128i shift_less_one = _mm_cvtsi32_si128(s == 0 ? 0 : s - 1);
  const bool corner = m == INT32_MIN;
  int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + j));
    // (x · m + 2^30) >> 31 on 64-bit products; the low 32 bits of a logical
    // shift are those of the arithmetic one.
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, multiplier), half), 31);
    const __m256i odd = _mm256_srli_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), multiplier), half), 31);
    __m256i y = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
    if (corner) {
      const __m256i saturated = _mm256_cmpeq_epi32(x, multiplier);
      y = _mm256_blendv_epi8(y, _mm256_set1_epi32(INT32_MAX), saturated);
    }
    // (y + 2^(s−1)) >> s = (y >> s) + bit s−1 of y, without overflow.
    if (s != 0)
      y = _mm256_add_epi32(_mm256_sra_epi32(y, shift),
                           _mm256_and_si256(_mm256_sra_epi32(y, shift_less_one), ones));
    y = _mm256_add_epi32(y, zero_point);
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi16(words, words));
  }
  for (; j < count; ++j) {
    const int32_t y = rounding_shift_up(saturating_rounding_doubling_high_multiply(acc[j], m), s);
    out[j] = clamp_to_int8(wrap_add(y, z_out));
  }
}

}  // namespace ml::cpu::lowp::avx2
