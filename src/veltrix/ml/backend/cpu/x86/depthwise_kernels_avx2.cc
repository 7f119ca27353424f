#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

namespace ml::cpu {

// Eight channels of the four tile pixels per step, the taps fused in the
// twin's order. max_ps(lo, acc) and min_ps(hi, m) keep a not-a-number as
// the twin's std::max and std::min do.
void depthwise_kernel_f32_avx2(float lo, float hi, const float* filter, const float* bias,
                               const float** inputs, unsigned long input_advance,
                               float** outputs, unsigned long output_advance, int count,
                               int taps, int channels) {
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

namespace {

inline __m256i bytes8(const int8_t* p) {
  return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// depthwise_requantize_tiled per lane. The doubling high product is formed
// in 64 bits per lane pair: its bits 31..62 are the lane's result whichever
// way the shift fills, and only INT32_MIN × INT32_MIN saturates. The
// rounding shift by s is (v >> s) plus bit s − 1 of v, which is
// (v + 2^(s − 1)) >> s without the 32-bit overflow.
inline __m256i requantize(__m256i acc, __m256i bias, __m256i m, __m256i s) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 30);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(acc, m), half), 31);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(acc, 32), _mm256_srli_epi64(m, 32)), half),
      31);
  __m256i product = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  const __m256i lowest = _mm256_set1_epi32(INT32_MIN);
  const __m256i both_lowest =
      _mm256_and_si256(_mm256_cmpeq_epi32(acc, lowest), _mm256_cmpeq_epi32(m, lowest));
  product = _mm256_blendv_epi8(product, _mm256_set1_epi32(INT32_MAX), both_lowest);
  const __m256i v = _mm256_add_epi32(bias, product);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i shift = _mm256_min_epi32(s, _mm256_set1_epi32(32));
  const __m256i rounded = _mm256_add_epi32(
      _mm256_srav_epi32(v, shift),
      _mm256_and_si256(_mm256_srlv_epi32(v, _mm256_sub_epi32(shift, one)), one));
  return _mm256_blendv_epi8(v, rounded, _mm256_cmpgt_epi32(s, _mm256_setzero_si256()));
}

inline __m256i clamp(__m256i v, __m256i lo, __m256i hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
}

}  // namespace

// Sixteen channels per step as two vectors of eight 32-bit sums; the
// portable twin's wrapping sums, requantisation, saturations and the
// truncation to a byte.
void depthwise_kernel_i8_avx2(const DepthwiseInt8State& s, const int8_t* filter,
                              const int32_t* bias, const int8_t** inputs,
                              unsigned long input_advance, int8_t** outputs,
                              unsigned long output_advance, int count, int taps, int channels) {
  const __m256i z_in = _mm256_set1_epi32(s.z_in), z_out = _mm256_set1_epi32(s.z_out);
  const __m256i act_min = _mm256_set1_epi32(s.act_min), act_max = _mm256_set1_epi32(s.act_max);
  const __m256i lo16 = _mm256_set1_epi32(-32768), hi16 = _mm256_set1_epi32(32767);
  const __m256i low_byte = _mm256_set1_epi32(0xff);
  const int blocked = channels / 16 * 16;
  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    const unsigned long out_offset = step * output_advance;
    for (int c = 0; c < blocked; c += 16) {
      const __m256i wzp[2] = {bytes8(s.weight_zero_points.data() + c),
                              bytes8(s.weight_zero_points.data() + c + 8)};
      __m256i m[2], shift[2], b[2];
      for (int h = 0; h < 2; ++h) {
        const int lane = c + 8 * h;
        m[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.multipliers.data() + lane));
        shift[h] = _mm256_sub_epi32(
            _mm256_setzero_si256(),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.negated_shifts.data() + lane)));
        b[h] = bias ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + lane))
                    : _mm256_setzero_si256();
      }
      for (int p = 0; p < 4; ++p) {
        __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int k = 0; k < taps; ++k) {
          const int8_t* w = filter + static_cast<size_t>(k) * channels + c;
          const int8_t* x = inputs[k * 4 + p] + in_offset + c;
          for (int h = 0; h < 2; ++h)
            acc[h] = _mm256_add_epi32(
                acc[h], _mm256_mullo_epi32(_mm256_sub_epi32(bytes8(w + 8 * h), wzp[h]),
                                           _mm256_sub_epi32(bytes8(x + 8 * h), z_in)));
        }
        __m256i out[2];
        for (int h = 0; h < 2; ++h) {
          const __m256i v = clamp(requantize(acc[h], b[h], m[h], shift[h]), lo16, hi16);
          out[h] = _mm256_and_si256(
              clamp(clamp(_mm256_add_epi32(v, z_out), lo16, hi16), act_min, act_max), low_byte);
        }
        // Bytes 0-7 of each half after the packs; the casts above made them
        // the twin's truncations.
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(out[0], out[1]), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outputs[p] + out_offset + c),
                         _mm256_castsi256_si128(bytes));
      }
    }
  }
}

}  // namespace ml::cpu
