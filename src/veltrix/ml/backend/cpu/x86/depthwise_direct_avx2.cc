// AVX2 steps of the int8 depthwise direct path (channel counts off the
// tiled path's blocks, dilations): the tap sums and the requantisation with
// halves rounded away from zero, lane for lane the scalar steps; channel
// tails take the scalar ones.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "veltrix/ml/backend/cpu/depthwise_convolution_2d.h"
#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

namespace ml::cpu::avx2 {

namespace {

inline __m256i widen8(const int8_t* p) {
  return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

void depthwise_direct_accumulate_i8(const int8_t* const* x, const int8_t* w,
                                    const int8_t* w_zero_points, int32_t z_in, int32_t* acc,
                                    int taps, int channels) {
  const __m256i zi = _mm256_set1_epi32(z_in);
  int c = 0;
  // Channels outside, taps inside: the sums stay in a register.
  for (; c + 8 <= channels; c += 8) {
    const __m256i zero_points = widen8(w_zero_points + c);
    __m256i sum = load8(acc + c);
    for (int k = 0; k < taps; ++k) {
      const __m256i weight =
          _mm256_sub_epi32(widen8(w + static_cast<size_t>(k) * channels + c), zero_points);
      sum = _mm256_add_epi32(
          sum, _mm256_mullo_epi32(weight, _mm256_sub_epi32(widen8(x[k] + c), zi)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + c), sum);
  }
  for (; c < channels; ++c)
    for (int k = 0; k < taps; ++k) {
      const int32_t weight = w[static_cast<size_t>(k) * channels + c] - w_zero_points[c];
      acc[c] = static_cast<int32_t>(static_cast<uint32_t>(acc[c]) +
                                    static_cast<uint32_t>(weight * (x[k][c] - z_in)));
    }
}

void depthwise_direct_requantize_i8(const int32_t* acc, int8_t* out, int pixels, int channels,
                                    const int32_t* bias, const int* multipliers,
                                    const int* shifts, int32_t z_out, int32_t act_min,
                                    int32_t act_max) {
  const auto scalar = [&](size_t i, int c) {
    const int32_t v =
        depthwise_requantize_direct(acc[i], bias ? bias[c] : 0, multipliers[c], shifts[c]);
    const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(z_out));
    out[i] = static_cast<int8_t>(std::clamp(y, act_min, act_max));
  };
  // The vector clamp is the scalar one for an ordered range only.
  const int vector_end = act_min <= act_max ? channels / 8 * 8 : 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
  const __m256i ones = _mm256_set1_epi32(1);
  const __m256i thirty_one = _mm256_set1_epi32(31);
  const __m256i zo = _mm256_set1_epi32(z_out);
  const __m256i lo = _mm256_set1_epi32(act_min);
  const __m256i hi = _mm256_set1_epi32(act_max);
  const __m256i low_byte = _mm256_set1_epi32(0xff);
  for (int px = 0; px < pixels; ++px) {
    const size_t row = static_cast<size_t>(px) * channels;
    for (int c = 0; c < vector_end; c += 8) {
      const __m256i x = load8(acc + row + c);
      const __m256i m = load8(multipliers + c);
      const __m256i s = _mm256_min_epi32(_mm256_max_epi32(load8(shifts + c), zero), thirty_one);
      // ((int64) x · m + 2^30) >> 31, low 32 bits.
      const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, m), half), 31);
      const __m256i odd = _mm256_srli_epi64(
          _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(m, 32)),
                           half),
          31);
      __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
      if (bias) v = _mm256_add_epi32(v, load8(bias + c));
      // The divide by 2^s with ties away from zero: +1 where the remainder
      // passes half the divisor (a negative value's half goes down).
      const __m256i mask = _mm256_sub_epi32(_mm256_sllv_epi32(ones, s), ones);
      const __m256i threshold =
          _mm256_sub_epi32(_mm256_srli_epi32(mask, 1), _mm256_cmpgt_epi32(zero, v));
      v = _mm256_sub_epi32(_mm256_srav_epi32(v, s),
                           _mm256_cmpgt_epi32(_mm256_and_si256(v, mask), threshold));
      v = _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(v, zo), hi), lo);
      // The low byte is the scalar cast.
      v = _mm256_and_si256(v, low_byte);
      const __m128i words =
          _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + row + c), _mm_packus_epi16(words, words));
    }
    for (int c = vector_end; c < channels; ++c) scalar(row + c, c);
  }
}

}  // namespace ml::cpu::avx2
