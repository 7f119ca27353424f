// The HDR row bodies with AVX-512 F and BW: the bitmaps, halvings and
// difference counts 64 bytes a step, the exponentials and the tone mapping
// 16 pixels (three vectors of interleaved samples) a step. The rest of a
// row goes to the AVX2 bodies or the twin.
#include <immintrin.h>

#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/hdr_bodies.h"

namespace veltrix::hdr::avx512 {
namespace {

// The 16-pixel step is a multiple of this group as well, so at most 15 pixels remain after the
// loop of exponentials_row.
constexpr int kExpGroup = 4;
constexpr int kToneGroup = 16;

// Sample j of the k-th vector of 16 interleaved samples belongs to pixel
// (16 k + j) / 3 of the group and to channel (16 k + j) mod 3.
inline __m512i spread(int k) {
  // _mm512_load_si512 needs an address aligned to 64 bytes, hence the alignas. For k = 1 the
  // indices start 5, 5, 6, 6, 6, since samples 16 and 17 still belong to pixel 5.
  alignas(64) int32_t index[16];
  for (int j = 0; j < 16; ++j) index[j] = (16 * k + j) / 3;
  return _mm512_load_si512(index);
}

// Repeats three channel values across the group without a break between vectors: vector 1 starts
// at sample 16 and so with values[1].
inline __m512 channel_pattern(const float* values, int k) {
  alignas(64) float lanes[16];
  for (int j = 0; j < 16; ++j) lanes[j] = values[(16 * k + j) % 3];
  return _mm512_load_ps(lanes);
}

// avx2::truncate_to_int on 16 lanes.
inline __m512i truncate_to_int(__m512 v) {
  // The ordered comparison is false for NaN, so such a lane keeps the 0x80000000 of the
  // conversion, and only numbers from 2^31 up are replaced.
  const __mmask16 above = _mm512_cmp_ps_mask(v, _mm512_set1_ps(2147483648.0f), _CMP_GE_OQ);
  return _mm512_mask_mov_epi32(_mm512_cvttps_epi32(v), above, _mm512_set1_epi32(INT32_MAX));
}

// Makes 2^n by adding n to the exponent field of 1.0: for n = 3 the bits become 0x41000000, which
// is 8.0. The result is exact for n from -126 to 127, and -127 gives 0.
inline __m512 exponent_power(__m512i n) {
  return _mm512_castsi512_ps(
      _mm512_add_epi32(_mm512_set1_epi32(0x3f800000), _mm512_slli_epi32(n, 23)));
}

// Splits t into a whole part, which becomes the exponent, and a fraction f with the sign of t. For
// t = -2.5 these are -2 and -0.5; the polynomial gives about 0.7071 and the result is about
// 0.1768.
inline __m512 fast_exp2(__m512 t) {
  // With the upper four bits of the control value zero, roundscale keeps no fraction bits and so
  // cuts to whole numbers.
  const __m512 whole = _mm512_roundscale_ps(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512 f = _mm512_sub_ps(t, whole);
  const __m512i n = truncate_to_int(t);
  const __m512 y = _mm512_mul_ps(f, _mm512_set1_ps(0.6931472f));
  const __m512 y2 = _mm512_mul_ps(y, y);
  // With y = f * ln 2 the polynomial is the series of e^y up to y^4 / 24. The factor 0.11552453 is
  // ln 2 / 6, so f times it supplies the y / 6 of the cubic term.
  __m512 q = _mm512_fmadd_ps(f, _mm512_set1_ps(0.11552453f), _mm512_set1_ps(0.5f));
  q = _mm512_fmadd_ps(y2, _mm512_set1_ps(0.041666668f), q);
  const __m512 p = _mm512_fmadd_ps(q, y2, _mm512_add_ps(y, _mm512_set1_ps(1.0f)));
  return _mm512_mul_ps(p, exponent_power(n));
}

// Holds each coefficient in all 16 lanes. tone_map_row builds it once a row, which keeps the
// broadcasts out of its pixel loop.
struct PowerSeries {
  __m512 l[5], e[5];
  PowerSeries() {
    for (int i = 0; i < 5; ++i) {
      l[i] = _mm512_set1_ps(log2_series[i]);
      e[i] = _mm512_set1_ps(exp2_series[i]);
    }
  }
};

// Computes x^e + addend as 2^(e * log2(x)) + addend, with one series for the logarithm and one for
// the power. The sign bit of x is masked off, so only its magnitude counts.
inline __m512 fast_pow_add(__m512 x, __m512 e, __m512 addend, const PowerSeries& s) {
  const __m512i bits = _mm512_castps_si512(x);
  const __m512i exponent = _mm512_and_si512(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(0xff));
  const __mmask16 subnormal = _mm512_cmpeq_epi32_mask(exponent, _mm512_setzero_si512());
  // Putting the exponent of 1.0 on the mantissa gives m from 1 up to but not including 2, and t is
  // its distance from 1.5. For x = 6, m is 1.5, u is 2 and t is 0, so the logarithm is l[0] + 2.
  const __m512 m = _mm512_castsi512_ps(_mm512_or_si512(
      _mm512_and_si512(bits, _mm512_set1_epi32(0x007fffff)), _mm512_set1_epi32(0x3f800000)));
  const __m512 u = _mm512_cvtepi32_ps(_mm512_sub_epi32(exponent, _mm512_set1_epi32(127)));
  const __m512 t = _mm512_sub_ps(m, _mm512_set1_ps(1.5f));
  __m512 series = _mm512_fmadd_ps(t, s.l[4], s.l[3]);
  series = _mm512_fmadd_ps(t, series, s.l[2]);
  series = _mm512_fmadd_ps(t, series, s.l[1]);
  const __m512 log2_x = _mm512_fmadd_ps(t, series, _mm512_add_ps(s.l[0], u));
  // min_ps gives its second operand for a NaN: 127.
  __m512 z = _mm512_min_ps(_mm512_mul_ps(log2_x, e), _mm512_set1_ps(127.0f));
  // The bounds keep n within what exponent_power can represent. At -127 the power is 0 and only
  // the addend remains.
  z = _mm512_max_ps(z, _mm512_set1_ps(-127.0f));
  const __m512 whole = _mm512_roundscale_ps(z, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512 rest = _mm512_sub_ps(z, whole);
  // Rounds z to the nearest whole number with halves away from zero: 2.5 gives n = 3 and r = -0.5.
  // The remainder thus stays between -0.5 and 0.5, the range the second series has to cover.
  __m512 n = _mm512_mask_add_ps(whole, _mm512_cmp_ps_mask(rest, _mm512_set1_ps(0.5f), _CMP_GE_OQ),
                                whole, _mm512_set1_ps(1.0f));
  // Lanes outside the mask must come from n, not from whole, or the upward rounding of the step
  // before would be lost.
  n = _mm512_mask_sub_ps(n, _mm512_cmp_ps_mask(rest, _mm512_set1_ps(-0.5f), _CMP_LE_OQ), whole,
                         _mm512_set1_ps(1.0f));
  const __m512 r = _mm512_sub_ps(z, n);
  __m512 q = _mm512_fmadd_ps(r, s.e[4], s.e[3]);
  q = _mm512_fmadd_ps(r, q, s.e[2]);
  q = _mm512_fmadd_ps(r, q, s.e[1]);
  q = _mm512_fmadd_ps(r, q, s.e[0]);
  const __m512 power = exponent_power(_mm512_cvttps_epi32(n));
  // A zero or subnormal x has exponent field 0, for which the forced exponent of m does not hold.
  // Its power counts as 0, and the addend is returned alone.
  return _mm512_mask_mov_ps(_mm512_fmadd_ps(q, power, addend), subnormal, addend);
}

}  // namespace

// Unlike AVX2, AVX-512 BW compares unsigned bytes directly, and the zeroing move turns the mask
// into bytes of 0 and 1. Up to 63 remaining bytes go to the AVX2 body, which steps down to the
// twin.
void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median) {
  int x = 0;
  const __m512i m = _mm512_set1_epi8(static_cast<char>(median));
  const __m512i one = _mm512_set1_epi8(1);
  for (; x + 64 <= width; x += 64) {
    const __mmask64 above = _mm512_cmpgt_epu8_mask(_mm512_loadu_si512(in + x), m);
    _mm512_storeu_si512(out + x, _mm512_maskz_mov_epi8(above, one));
  }
  avx2::threshold_row(in + x, out + x, width - x, median);
}

void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  int x = 0;
  const __m512i ones = _mm512_set1_epi8(1);
  for (; x + 64 <= width; x += 64) {
    for (int half = 0; half < 2; ++half) {
      // Each half reads 64 bytes from both rows and writes 32. At x = 64 the second half reads
      // from byte 192 and writes from byte 96.
      const int at = 2 * x + 64 * half;
      const __m512i sums = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(top + at), ones),
                                            _mm512_maddubs_epi16(_mm512_loadu_si512(bottom + at), ones));
      // This narrowing keeps the lanes in order, so no permutation is needed as after the AVX2
      // packs. It drops the high byte, which is 0 because a block sum of at most 1020 shifted by 2
      // is at most 255.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 32 * half),
                          _mm512_cvtepi16_epi8(_mm512_srli_epi16(sums, 2)));
    }
  }
  avx2::downsample_row(top + 2 * x, bottom + 2 * x, out + x, width - x);
}

int64_t difference_row(const uint8_t* a, const uint8_t* b, int width) {
  int x = 0;
  __m512i total = _mm512_setzero_si512();
  for (; x + 64 <= width; x += 64) {
    const __m512i d = _mm512_xor_si512(_mm512_loadu_si512(a + x), _mm512_loadu_si512(b + x));
    // Eight 64-bit lanes collect the byte sums; they are added together after the loop, along with
    // the count of the rest.
    total = _mm512_add_epi64(total, _mm512_sad_epu8(d, _mm512_setzero_si512()));
  }
  return _mm512_reduce_add_epi64(total) + avx2::difference_row(a + x, b + x, width - x);
}

void accumulate_row(const uint8_t* rgb, int x0, int x1, int dx, const float* responses,
                    const float* weights, float* sums, float* weight_row) {
  // As avx2::accumulate_row, twice per step: the bytes of eight pixels'
  // R, G and B as 16-bit lanes from the 24 bytes at `p`.
  const __m128i r_low = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1);
  const __m128i r_high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1);
  const __m128i g_low = _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
  const __m128i g_high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 6, -1);
  const __m128i b_low = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b_high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1);
  const __m128i r_weight = _mm_set1_epi16(54), g_weight = _mm_set1_epi16(183),
                b_weight = _mm_set1_epi16(19);
  // Gives the luminance levels of eight pixels as 16-bit lanes. It reads exactly 24 bytes from p,
  // so two calls 24 bytes apart cover one step of the loop.
  const auto levels = [&](const uint8_t* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(low, r_low), _mm_shuffle_epi8(high, r_high));
    const __m128i g = _mm_or_si128(_mm_shuffle_epi8(low, g_low), _mm_shuffle_epi8(high, g_high));
    const __m128i b = _mm_or_si128(_mm_shuffle_epi8(low, b_low), _mm_shuffle_epi8(high, b_high));
    // At most 256 x 255: the sum fits 16 bits.
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, r_weight), _mm_mullo_epi16(g, g_weight)),
                      _mm_mullo_epi16(b, b_weight)),
        8);
  };
  __m512i channel[3], to_pixel[3];
  for (int k = 0; k < 3; ++k) {
    alignas(64) int32_t lanes[16];
    // Unlike to_pixel, which repeats each pixel's weight over its samples, these lanes hold the
    // channel number that is added to the table index.
    for (int j = 0; j < 16; ++j) lanes[j] = (16 * k + j) % 3;
    channel[k] = _mm512_load_si512(lanes);
    to_pixel[k] = spread(k);
  }
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    const uint8_t* p = rgb + 3 * x;
    const __m256i level = _mm256_inserti128_si256(_mm256_castsi128_si256(levels(p)), levels(p + 24), 1);
    // The AVX-512 gather takes the index before the base pointer, the reverse of the AVX2 one.
    const __m512 w = _mm512_i32gather_ps(_mm512_cvtepu16_epi32(level), weights, 4);
    float* s = sums + 3 * (x + dx);
    for (int k = 0; k < 3; ++k) {
      // The three 16-byte loads cover the 48 bytes of 16 pixels and nothing beyond them.
      const __m512i bytes =
          _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
      // The index is 3 * byte + channel as in the AVX2 body: a B value of 200 reads entry 602.
      const __m512i index =
          _mm512_add_epi32(_mm512_add_epi32(bytes, _mm512_slli_epi32(bytes, 1)), channel[k]);
      const __m512 response = _mm512_i32gather_ps(index, responses, 4);
      _mm512_storeu_ps(s + 16 * k, _mm512_fmadd_ps(response, _mm512_permutexvar_ps(to_pixel[k], w),
                                                   _mm512_loadu_ps(s + 16 * k)));
    }
    float* ws = weight_row + x + dx;
    // The weight is added once for each pixel, outside the loop over the sample vectors, so that
    // it matches the three sums it later divides.
    _mm512_storeu_ps(ws, _mm512_add_ps(_mm512_loadu_ps(ws), w));
  }
  // The AVX2 body goes on from the absolute x with the same pointers and dx; moving the pointers
  // as well would apply the offset twice.
  avx2::accumulate_row(rgb, x, x1, dx, responses, weights, sums, weight_row);
}

void exponentials_row(int width, float threshold, const float* weight_row, float* sums) {
  const int grouped = width - width % kExpGroup;
  const __m512 log2e = _mm512_set1_ps(1.442695f), one = _mm512_set1_ps(1.0f);
  const __m512 bound = _mm512_set1_ps(threshold);
  const __m512i to_pixel[3] = {spread(0), spread(1), spread(2)};
  int x = 0;
  for (; x + 16 <= grouped; x += 16) {
    const __m512 s = _mm512_loadu_ps(weight_row + x);
    const __m512 reciprocal = _mm512_div_ps(one, s);
    float* p = sums + 3 * x;
    for (int k = 0; k < 3; ++k) {
      const __m512 sum = _mm512_loadu_ps(p + 16 * k);
      // The weights are spread to samples before the comparison, which gives a mask already laid
      // out like the sums. Lanes not above the threshold, NaN weights among them, keep their old
      // sum.
      const __mmask16 keep =
          _mm512_cmp_ps_mask(_mm512_permutexvar_ps(to_pixel[k], s), bound, _CMP_GT_OQ);
      const __m512 t = _mm512_mul_ps(_mm512_mul_ps(sum, log2e),
                                     _mm512_permutexvar_ps(to_pixel[k], reciprocal));
      _mm512_storeu_ps(p + 16 * k, _mm512_mask_mov_ps(sum, keep, fast_exp2(t)));
    }
  }
  // The remaining pixels go straight to the twin here, not through the AVX2 body. It is given the
  // index x and the full width, so the pointers stay at the start of the row.
  twin::exponentials_rest(x, width, threshold, weight_row, sums);
}

void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation) {
  const float ca = chromatic_adaptation, rest = 1.0f - ca;
  float global[3];
  // These three levels hold for the whole row, so they are computed once and laid out as sample
  // vectors. They use a fused multiply-add, while the mix in the loop rounds twice, just as in the
  // AVX2 body.
  for (int c = 0; c < 3; ++c) global[c] = std::fma(ca, means[c], rest * mean_luminance);
  const __m512 g[3] = {channel_pattern(global, 0), channel_pattern(global, 1),
                       channel_pattern(global, 2)};
  const __m512i to_pixel[3] = {spread(0), spread(1), spread(2)};
  const __m512 vca = _mm512_set1_ps(ca), vrest = _mm512_set1_ps(rest);
  const __m512 vla = _mm512_set1_ps(light_adaptation), vk = _mm512_set1_ps(intensity_factor);
  const __m512 ve = _mm512_set1_ps(contrast), full = _mm512_set1_ps(255.0f);
  const PowerSeries series;
  const int grouped = width - width % kToneGroup;
  int x = 0;
  for (; x < grouped; x += kToneGroup) {
    const __m512 l = _mm512_loadu_ps(luminance + x);
    const float* p = rgb + 3 * x;
    for (int k = 0; k < 3; ++k) {
      const __m512 i = _mm512_loadu_ps(p + 16 * k);
      const __m512 local = _mm512_add_ps(_mm512_mul_ps(vca, i),
                                         _mm512_mul_ps(vrest, _mm512_permutexvar_ps(to_pixel[k], l)));
      const __m512 adaptation = _mm512_add_ps(g[k], _mm512_mul_ps(vla, _mm512_sub_ps(local, g[k])));
      // The sample itself is the addend, which makes this the whole denominator i + (vk *
      // adaptation)^ve; a vanishing power leaves the quotient at 255 for a positive sample.
      const __m512 denominator = fast_pow_add(_mm512_mul_ps(vk, adaptation), ve, i, series);
      const __m512i n = truncate_to_int(_mm512_div_ps(_mm512_mul_ps(i, full), denominator));
      // The conversion keeps the low 8 bits without clamping, as low_bytes does in the AVX2 file.
      // A quotient of 2^31 or more, turned into INT32_MAX, therefore gives 255, and NaN gives 0.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k), _mm512_cvtepi32_epi8(n));
    }
  }
  // At most 15 pixels are left. The call passes the original means and factors, not the levels
  // derived from them above.
  twin::tone_map_rest(x, luminance, means, rgb, width, out, mean_luminance, intensity_factor,
                      contrast, light_adaptation, chromatic_adaptation);
}

}  // namespace veltrix::hdr::avx512
