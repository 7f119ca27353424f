// AVX2 forms of the frame's whole-group requantisation: SQRDMULH, the
// rounding shift with ties towards +∞, the wrapping zero-point add and the
// saturating narrowing, lane for lane the scalar steps of
// lowp_arithmetic.h.
#include <immintrin.h>

#include <cstring>

#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx2 {

namespace {

// One multiplier and shift per lane, laid out for the steps below.
struct Lanes {
  __m256i m_even;     // m in the low half of each 64-bit lane
  __m256i m_odd;      // the odd lanes' m moved there
  __m256i m_minimum;  // all ones where m = −2^31: SQRDMULH's one overflow
  __m256i shift;      // s & 31
  __m256i shift_less_one;
  __m256i round_bit;  // 1 where the shift is not 0
};

Lanes lanes(__m256i m, __m256i s) {
  s = _mm256_and_si256(s, _mm256_set1_epi32(31));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i shifted = _mm256_cmpgt_epi32(s, zero);
  const __m256i ones = _mm256_set1_epi32(1);
  return {m,
          _mm256_srli_epi64(m, 32),
          _mm256_cmpeq_epi32(m, _mm256_set1_epi32(INT32_MIN)),
          s,
          _mm256_and_si256(_mm256_sub_epi32(s, ones), shifted),
          _mm256_and_si256(ones, shifted)};
}

// Eight int32 results, before the narrowing.
inline __m256i requantize8(__m256i x, const Lanes& l, __m256i zero_point) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
  // (x · m + 2^30) >> 31 on 64-bit products; the low 32 bits of a logical
  // shift are those of the arithmetic one.
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, l.m_even), half), 31);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), l.m_odd), half), 31);
  __m256i y = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
  // −2^31 · −2^31 gives −2^31 here; flipping every bit saturates it to 2^31 − 1.
  y = _mm256_xor_si256(
      y, _mm256_and_si256(_mm256_cmpeq_epi32(x, _mm256_set1_epi32(INT32_MIN)), l.m_minimum));
  // (y + 2^(s−1)) >> s = (y >> s) + bit s−1 of y, without overflow.
  y = _mm256_add_epi32(_mm256_srav_epi32(y, l.shift),
                       _mm256_and_si256(_mm256_srav_epi32(y, l.shift_less_one), l.round_bit));
  return _mm256_add_epi32(y, zero_point);
}

// Saturating int32 → int16 → int8 is the clamp to int8; eight bytes in the
// low half.
inline __m128i narrow8(__m256i y) {
  const __m128i words =
      _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
  return _mm_packs_epi16(words, words);
}

}  // namespace

void requantize_per_tensor(const int32_t* acc, int8_t* out, int32_t count, int32_t m, int32_t s,
                           int32_t z_out) {
  const Lanes l = lanes(_mm256_set1_epi32(m), _mm256_set1_epi32(s));
  const __m256i zero_point = _mm256_set1_epi32(z_out);
  int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + j));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), narrow8(requantize8(x, l, zero_point)));
  }
  for (; j < count; ++j) {
    const int32_t y = rounding_shift_up(saturating_rounding_doubling_high_multiply(acc[j], m), s);
    out[j] = clamp_to_int8(wrap_add(y, z_out));
  }
}

void requantize_per_column(int32_t rows, int32_t columns, const int32_t* acc, int32_t stride,
                           int8_t* out, int32_t out_stride, const int32_t* m, const int32_t* s,
                           int32_t z_out) {
  const __m256i zero_point = _mm256_set1_epi32(z_out);
  // Column blocks outside, rows inside: a block's lanes stay in registers.
  for (int32_t j = 0; j < columns; j += 8) {
    const int32_t width = columns - j < 8 ? columns - j : 8;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(width),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const Lanes l = lanes(_mm256_maskload_epi32(m + j, mask), _mm256_maskload_epi32(s + j, mask));
    for (int32_t i = 0; i < rows; ++i) {
      const __m256i x = _mm256_maskload_epi32(acc + int64_t{i} * stride + j, mask);
      const __m128i bytes = narrow8(requantize8(x, l, zero_point));
      int8_t* o = out + int64_t{i} * out_stride + j;
      if (width == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
      } else {
        alignas(16) int8_t staged[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(staged), bytes);
        std::memcpy(o, staged, static_cast<size_t>(width));
      }
    }
  }
}

}  // namespace ml::cpu::lowp::avx2
