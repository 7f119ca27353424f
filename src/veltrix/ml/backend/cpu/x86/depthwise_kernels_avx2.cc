#include <immintrin.h>

#include <algorithm>
#include <cmath>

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

}  // namespace ml::cpu
