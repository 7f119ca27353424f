// AVX2 bodies of the depthwise micro-kernels. int8: sixteen channels
// widened to 16 bits, taps taken in pairs by vpmaddwd (two products of at
// most 17 bits cannot overflow its 32-bit sums), then the tiled
// requantisation lane for lane, the same bytes as the twin.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

namespace ml::cpu::avx2 {

namespace {

// Per 8 channels: the requantisation's lanes.
struct Lanes {
  __m256i m_even, m_odd, m_minimum, shift, shift_less_one, round_bit, bias;
};

// m, the shift (0 when none, at most 32) and the bias term.
Lanes make_lanes(__m256i m, __m256i shift, __m256i bias) {
  const __m256i shifted = _mm256_cmpgt_epi32(shift, _mm256_setzero_si256());
  const __m256i ones = _mm256_set1_epi32(1);
  return {m,
          _mm256_srli_epi64(m, 32),
          _mm256_cmpeq_epi32(m, _mm256_set1_epi32(INT32_MIN)),
          shift,
          _mm256_and_si256(_mm256_sub_epi32(shift, ones), shifted),
          _mm256_and_si256(ones, shifted),
          bias};
}

// vpunpck{l,h}wd leave channels {0-3, 8-11} in the low sums and {4-7,
// 12-15} in the high ones: 16 per-channel values split that way.
void split(__m256i a, __m256i b, __m256i* low, __m256i* high) {
  *low = _mm256_permute2x128_si256(a, b, 0x20);
  *high = _mm256_permute2x128_si256(a, b, 0x31);
}

__m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// bias + SQRDMULH(acc, m), then (v + 2^(s−1)) >> s as (v >> s) + bit s−1
// of v; a shift of 32 gives 0 either way, as the 64-bit form does.
inline __m256i requantize8(__m256i acc, const Lanes& l) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
  const __m256i even =
      _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(acc, l.m_even), half), 31);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(acc, 32), l.m_odd), half), 31);
  __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
  // The one product that overflows, −2^31 · −2^31, saturates to 2^31 − 1.
  v = _mm256_xor_si256(
      v, _mm256_and_si256(_mm256_cmpeq_epi32(acc, _mm256_set1_epi32(INT32_MIN)), l.m_minimum));
  v = _mm256_add_epi32(v, l.bias);
  return _mm256_add_epi32(_mm256_srav_epi32(v, l.shift),
                          _mm256_and_si256(_mm256_srav_epi32(v, l.shift_less_one), l.round_bit));
}

inline __m256i widen(const int8_t* p) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

void depthwise_kernel_i8(const DepthwiseInt8State& s, const int8_t* filter, const int32_t* bias,
                         const int8_t** inputs, unsigned long input_advance, int8_t** outputs,
                         unsigned long output_advance, int count, int taps, int channels) {
  const int blocked = channels / 16 * 16;
  if (blocked == 0 || count <= 0) return;
  depthwise_kernel_i8_channels(s, filter, bias, inputs, input_advance, outputs, output_advance,
                               count, taps, channels, 0, blocked);
}

void depthwise_kernel_i8_channels(const DepthwiseInt8State& s, const int8_t* filter,
                                  const int32_t* bias, const int8_t** inputs,
                                  unsigned long input_advance, int8_t** outputs,
                                  unsigned long output_advance, int count, int taps,
                                  int channels, int begin, int end) {
  const __m256i z_in = _mm256_set1_epi16(static_cast<int16_t>(s.z_in));
  const __m256i z_out = _mm256_set1_epi16(static_cast<int16_t>(s.z_out));
  const __m256i lo = _mm256_set1_epi16(static_cast<int16_t>(s.act_min));
  const __m256i hi = _mm256_set1_epi16(static_cast<int16_t>(s.act_max));
  const __m256i low_byte = _mm256_set1_epi16(0xff);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i thirty_two = _mm256_set1_epi32(32);

  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    for (int b = begin; b < end; b += 16) {
      const __m256i wzp = widen(s.weight_zero_points.data() + b);
      __m256i acc_low[4], acc_high[4];
      for (int p = 0; p < 4; ++p) acc_low[p] = acc_high[p] = zero;
      for (int k = 0; k < taps; k += 2) {
        const bool pair = k + 1 < taps;
        const int8_t* tap = filter + static_cast<size_t>(k) * channels + b;
        const __m256i w0 = _mm256_sub_epi16(widen(tap), wzp);
        const __m256i w1 = pair ? _mm256_sub_epi16(widen(tap + channels), wzp) : zero;
        const __m256i w_low = _mm256_unpacklo_epi16(w0, w1);
        const __m256i w_high = _mm256_unpackhi_epi16(w0, w1);
        for (int p = 0; p < 4; ++p) {
          const __m256i x0 = _mm256_sub_epi16(widen(inputs[k * 4 + p] + in_offset + b), z_in);
          // A missing second tap has weight 0, so its input is immaterial.
          const __m256i x1 =
              pair ? _mm256_sub_epi16(widen(inputs[(k + 1) * 4 + p] + in_offset + b), z_in) : zero;
          acc_low[p] = _mm256_add_epi32(acc_low[p],
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, x1), w_low));
          acc_high[p] = _mm256_add_epi32(
              acc_high[p], _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, x1), w_high));
        }
      }
      // The lanes are read per block from the state: preparing them per
      // call costs more than the few tiles of a short call.
      __m256i m[2], shift[2], terms[2] = {zero, zero};
      split(load8(s.multipliers.data() + b), load8(s.multipliers.data() + b + 8), &m[0], &m[1]);
      const auto shift_of = [&](int c) {
        const __m256i v = _mm256_sub_epi32(zero, load8(s.negated_shifts.data() + c));
        return _mm256_min_epi32(_mm256_max_epi32(v, zero), thirty_two);
      };
      split(shift_of(b), shift_of(b + 8), &shift[0], &shift[1]);
      if (bias) split(load8(bias + b), load8(bias + b + 8), &terms[0], &terms[1]);
      const Lanes low = make_lanes(m[0], shift[0], terms[0]);
      const Lanes high = make_lanes(m[1], shift[1], terms[1]);
      for (int p = 0; p < 4; ++p) {
        // Saturating to int16, z_out added with int16 saturation, then the
        // clamp; the low byte is the scalar cast.
        __m256i v =
            _mm256_packs_epi32(requantize8(acc_low[p], low), requantize8(acc_high[p], high));
        v = _mm256_adds_epi16(v, z_out);
        v = _mm256_max_epi16(_mm256_min_epi16(v, hi), lo);
        v = _mm256_and_si256(v, low_byte);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outputs[p] + step * output_advance + b), bytes);
      }
    }
  }
}

// Eight channels of the four tile pixels per step, the taps fused in the
// twin's order. max_ps(lo, acc) and min_ps(hi, m) keep a not-a-number as
// the twin's std::max and std::min do.
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels) {
  const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    const unsigned long out_offset = step * output_advance;
    int c = 0;
    for (; c + 8 <= channels; c += 8) {
      const __m256 b = bias ? _mm256_loadu_ps(bias + c) : _mm256_setzero_ps();
      __m256 acc[4] = {b, b, b, b};
      for (int k = 0; k < taps; ++k) {
        const __m256 w = _mm256_loadu_ps(filter + static_cast<size_t>(k) * channels + c);
        for (int p = 0; p < 4; ++p)
          acc[p] = _mm256_fmadd_ps(w, _mm256_loadu_ps(inputs[k * 4 + p] + in_offset + c), acc[p]);
      }
      for (int p = 0; p < 4; ++p)
        _mm256_storeu_ps(outputs[p] + out_offset + c,
                         _mm256_min_ps(vhi, _mm256_max_ps(vlo, acc[p])));
    }
    for (; c < channels; ++c)
      for (int p = 0; p < 4; ++p) {
        float acc = bias ? bias[c] : 0.0f;
        for (int k = 0; k < taps; ++k)
          acc = std::fma(filter[static_cast<size_t>(k) * channels + c],
                         inputs[k * 4 + p][in_offset + c], acc);
        outputs[p][out_offset + c] = std::min(std::max(acc, lo), hi);
      }
  }
}

}  // namespace ml::cpu::avx2
