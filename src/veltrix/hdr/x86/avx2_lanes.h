// The lane functions of fast_math.h on eight floats, with the same edge
// cases (Arm's conversions and NaN-ignoring minimum and maximum). Only for
// files built with AVX2 and FMA.
#pragma once

#include <immintrin.h>

#include "veltrix/hdr/fast_math.h"

namespace veltrix::hdr::avx2 {

// truncate_to_int: x86 gives 0x80000000 for NaN and out-of-range values;
// those at or above 2^31 become INT32_MAX. (A NaN's 0x80000000 instead of
// 0 never shows: its low 8 bits are 0, and it only ever scales a NaN.)
inline __m256i truncate_to_int(__m256 v) {
  const __m256 above = _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  return _mm256_xor_si256(_mm256_cvttps_epi32(v), _mm256_castps_si256(above));
}

// min_number(l, m) and max_number(l, m) for an m that is not NaN.
inline __m256 min_number(__m256 l, __m256 m) {
  return _mm256_blendv_ps(_mm256_min_ps(l, m), _mm256_or_ps(l, m), _mm256_cmp_ps(l, m, _CMP_EQ_OQ));
}
inline __m256 max_number(__m256 l, __m256 m) {
  return _mm256_blendv_ps(_mm256_max_ps(l, m), _mm256_and_ps(l, m), _mm256_cmp_ps(l, m, _CMP_EQ_OQ));
}

inline __m256 exponent_power(__m256i n) {
  return _mm256_castsi256_ps(
      _mm256_add_epi32(_mm256_set1_epi32(0x3f800000), _mm256_slli_epi32(n, 23)));
}

inline __m256 fast_exp2(__m256 t) {
  const __m256 whole = _mm256_round_ps(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256 f = _mm256_sub_ps(t, whole);
  const __m256i n = truncate_to_int(t);
  const __m256 y = _mm256_mul_ps(f, _mm256_set1_ps(0.6931472f));
  const __m256 y2 = _mm256_mul_ps(y, y);
  __m256 q = _mm256_fmadd_ps(f, _mm256_set1_ps(0.11552453f), _mm256_set1_ps(0.5f));
  q = _mm256_fmadd_ps(y2, _mm256_set1_ps(0.041666668f), q);
  const __m256 p = _mm256_fmadd_ps(q, y2, _mm256_add_ps(y, _mm256_set1_ps(1.0f)));
  return _mm256_mul_ps(p, exponent_power(n));
}

// The two series tables, broadcast.
struct PowerSeries {
  __m256 l[5], e[5];
  PowerSeries() {
    for (int i = 0; i < 5; ++i) {
      l[i] = _mm256_set1_ps(log2_series[i]);
      e[i] = _mm256_set1_ps(exp2_series[i]);
    }
  }
};

inline __m256 fast_pow_add(__m256 x, __m256 e, __m256 addend, const PowerSeries& s) {
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i exponent = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xff));
  const __m256 subnormal = _mm256_castsi256_ps(_mm256_cmpeq_epi32(exponent, _mm256_setzero_si256()));
  const __m256 m = _mm256_castsi256_ps(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
  const __m256 u = _mm256_cvtepi32_ps(_mm256_sub_epi32(exponent, _mm256_set1_epi32(127)));
  const __m256 t = _mm256_sub_ps(m, _mm256_set1_ps(1.5f));
  __m256 series = _mm256_fmadd_ps(t, s.l[4], s.l[3]);
  series = _mm256_fmadd_ps(t, series, s.l[2]);
  series = _mm256_fmadd_ps(t, series, s.l[1]);
  const __m256 log2_x = _mm256_fmadd_ps(t, series, _mm256_add_ps(s.l[0], u));
  // min_ps gives its second operand for a NaN: 127.
  __m256 z = _mm256_min_ps(_mm256_mul_ps(log2_x, e), _mm256_set1_ps(127.0f));
  z = _mm256_max_ps(z, _mm256_set1_ps(-127.0f));
  const __m256 whole = _mm256_round_ps(z, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256 rest = _mm256_sub_ps(z, whole);
  __m256 n = _mm256_blendv_ps(whole, _mm256_add_ps(whole, _mm256_set1_ps(1.0f)),
                              _mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  n = _mm256_blendv_ps(n, _mm256_sub_ps(whole, _mm256_set1_ps(1.0f)),
                       _mm256_cmp_ps(rest, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
  const __m256 r = _mm256_sub_ps(z, n);
  __m256 q = _mm256_fmadd_ps(r, s.e[4], s.e[3]);
  q = _mm256_fmadd_ps(r, q, s.e[2]);
  q = _mm256_fmadd_ps(r, q, s.e[1]);
  q = _mm256_fmadd_ps(r, q, s.e[0]);
  const __m256 power = exponent_power(_mm256_cvttps_epi32(n));
  return _mm256_blendv_ps(_mm256_fmadd_ps(q, power, addend), addend, subnormal);
}

}  // namespace veltrix::hdr::avx2
