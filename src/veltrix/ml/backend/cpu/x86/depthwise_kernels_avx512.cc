// AVX-512 body of the int8 depthwise micro-kernel: the AVX2 body's steps on
// 32 channels a vector, with twice the registers, so the four tile pixels'
// sums and the requantisation lanes stay in them.
// GCC 12's AVX-512 shift intrinsics start from a self-initialised
// "undefined" vector, which -Wmaybe-uninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

// Of the inline code other files share, only the vectors' data() is used
// here: a larger copy built for AVX-512 could be the one the linker keeps
// for every caller.
namespace ml::cpu::avx512 {

namespace {

struct Lanes {
  __m512i m, m_odd, shift, shift_less_one, round_bit, bias;
  __mmask16 minimum;  // lanes whose m is −2^31
};

Lanes make_lanes(__m512i m, __m512i shift, __m512i bias) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ones = _mm512_set1_epi32(1);
  const __mmask16 shifted = _mm512_cmpgt_epi32_mask(shift, zero);
  return {m,
          _mm512_srli_epi64(m, 32),
          shift,
          _mm512_maskz_sub_epi32(shifted, shift, ones),
          _mm512_maskz_mov_epi32(shifted, ones),
          bias,
          _mm512_cmpeq_epi32_mask(m, _mm512_set1_epi32(INT32_MIN))};
}

// The AVX2 body's requantisation, 16 lanes.
inline __m512i requantize16(__m512i acc, const Lanes& l) {
  const __m512i half = _mm512_set1_epi64(int64_t{1} << 30);
  const __m512i even =
      _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(acc, l.m), half), 31);
  const __m512i odd = _mm512_srli_epi64(
      _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(acc, 32), l.m_odd), half), 31);
  __m512i v = _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
  const __mmask16 corner =
      _mm512_mask_cmpeq_epi32_mask(l.minimum, acc, _mm512_set1_epi32(INT32_MIN));
  v = _mm512_mask_xor_epi32(v, corner, v, _mm512_set1_epi32(-1));
  v = _mm512_add_epi32(v, l.bias);
  return _mm512_add_epi32(_mm512_srav_epi32(v, l.shift),
                          _mm512_and_si512(_mm512_srav_epi32(v, l.shift_less_one), l.round_bit));
}

inline __m512i widen(const int8_t* p) {
  return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

inline __m512i load16(const int32_t* p) { return _mm512_loadu_si512(p); }

// vpunpck{l,h}wd leave channels {0-3, 8-11, 16-19, 24-27} in the low sums
// and the others in the high ones: 32 per-channel values split that way.
inline void split(__m512i a, __m512i b, __m512i* low, __m512i* high) {
  *low = _mm512_shuffle_i32x4(a, b, 0x88);
  *high = _mm512_shuffle_i32x4(a, b, 0xdd);
}

// Channels [begin, end) in blocks of 32.
void wide_blocks(const DepthwiseInt8State& s, const int8_t* filter, const int32_t* bias,
                 const int8_t** inputs, unsigned long input_advance, int8_t** outputs,
                 unsigned long output_advance, int count, int taps, int channels, int begin,
                 int end) {
  const __m512i z_in = _mm512_set1_epi16(static_cast<int16_t>(s.z_in));
  const __m512i z_out = _mm512_set1_epi16(static_cast<int16_t>(s.z_out));
  const __m512i lo = _mm512_set1_epi16(static_cast<int16_t>(s.act_min));
  const __m512i hi = _mm512_set1_epi16(static_cast<int16_t>(s.act_max));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i thirty_two = _mm512_set1_epi32(32);

  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    for (int b = begin; b < end; b += 32) {
      const __m512i wzp = widen(s.weight_zero_points.data() + b);
      __m512i acc_low[4], acc_high[4];
      for (int p = 0; p < 4; ++p) acc_low[p] = acc_high[p] = zero;
      for (int k = 0; k < taps; k += 2) {
        const bool pair = k + 1 < taps;
        const int8_t* tap = filter + static_cast<size_t>(k) * channels + b;
        const __m512i w0 = _mm512_sub_epi16(widen(tap), wzp);
        const __m512i w1 = pair ? _mm512_sub_epi16(widen(tap + channels), wzp) : zero;
        const __m512i w_low = _mm512_unpacklo_epi16(w0, w1);
        const __m512i w_high = _mm512_unpackhi_epi16(w0, w1);
        for (int p = 0; p < 4; ++p) {
          const __m512i x0 = _mm512_sub_epi16(widen(inputs[k * 4 + p] + in_offset + b), z_in);
          // A missing second tap has weight 0, so its input is immaterial.
          const __m512i x1 =
              pair ? _mm512_sub_epi16(widen(inputs[(k + 1) * 4 + p] + in_offset + b), z_in) : zero;
          acc_low[p] = _mm512_add_epi32(acc_low[p],
                                        _mm512_madd_epi16(_mm512_unpacklo_epi16(x0, x1), w_low));
          acc_high[p] = _mm512_add_epi32(
              acc_high[p], _mm512_madd_epi16(_mm512_unpackhi_epi16(x0, x1), w_high));
        }
      }
      __m512i m[2], shift[2], terms[2] = {zero, zero};
      split(load16(s.multipliers.data() + b), load16(s.multipliers.data() + b + 16), &m[0], &m[1]);
      const __m512i shift_a = _mm512_min_epi32(
          _mm512_max_epi32(_mm512_sub_epi32(zero, load16(s.negated_shifts.data() + b)), zero),
          thirty_two);
      const __m512i shift_b = _mm512_min_epi32(
          _mm512_max_epi32(_mm512_sub_epi32(zero, load16(s.negated_shifts.data() + b + 16)), zero),
          thirty_two);
      split(shift_a, shift_b, &shift[0], &shift[1]);
      if (bias) split(load16(bias + b), load16(bias + b + 16), &terms[0], &terms[1]);
      const Lanes low = make_lanes(m[0], shift[0], terms[0]);
      const Lanes high = make_lanes(m[1], shift[1], terms[1]);
      for (int p = 0; p < 4; ++p) {
        // As the AVX2 body; the truncating narrowing is the scalar cast.
        __m512i v =
            _mm512_packs_epi32(requantize16(acc_low[p], low), requantize16(acc_high[p], high));
        v = _mm512_adds_epi16(v, z_out);
        v = _mm512_max_epi16(_mm512_min_epi16(v, hi), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outputs[p] + step * output_advance + b),
                            _mm512_cvtepi16_epi8(v));
      }
    }
  }
}

}  // namespace

void depthwise_kernel_i8(const DepthwiseInt8State& s, const int8_t* filter, const int32_t* bias,
                         const int8_t** inputs, unsigned long input_advance, int8_t** outputs,
                         unsigned long output_advance, int count, int taps, int channels) {
  const int blocked = channels / 16 * 16;
  if (blocked == 0 || count <= 0) return;
  const int wide = blocked / 32 * 32;
  if (wide > 0)
    wide_blocks(s, filter, bias, inputs, input_advance, outputs, output_advance, count, taps,
                channels, 0, wide);
  if (wide < blocked)
    avx2::depthwise_kernel_i8_channels(s, filter, bias, inputs, input_advance, outputs,
                                       output_advance, count, taps, channels, wide, blocked);
}

}  // namespace ml::cpu::avx512
