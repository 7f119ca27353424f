#include <immintrin.h>

#include "veltrix/workload/cpu/log_mel_spectrogram.h"
#include "veltrix/workload/cpu/log_mel_transform.h"

namespace veltrix {

namespace {

constexpr int kLength = 25;
constexpr int kLanes = 32;  // k padded to four vectors; the padding's weights are 0

// cos and sin of the angle of (j, k), row j, so that a row is one load per
// eight k.
struct Matrix {
  alignas(32) float cos_values[kLength][kLanes] = {};
  alignas(32) float sin_values[kLength][kLanes] = {};
  Matrix() {
    const float* cos_table = log_mel_cos_table();
    const float* sin_table = log_mel_sin_table();
    const int step = kWhisperFrameSize / kLength;
    for (int j = 0; j < kLength; ++j)
      for (int k = 0; k < kLength; ++k) {
        const int index = (k * j * step) % kWhisperFrameSize;
        cos_values[j][k] = cos_table[index];
        sin_values[j][k] = sin_table[index];
      }
  }
};

const Matrix& matrix() {
  static const Matrix instance;
  return instance;
}

}  // namespace

void log_mel_dft25_avx2(const float* in, float* out) {
  const Matrix& m = matrix();
  __m256 re[4], im[4];
  for (int v = 0; v < 4; ++v) re[v] = im[v] = _mm256_setzero_ps();
  for (int j = 0; j < kLength; ++j) {
    const __m256 x = _mm256_set1_ps(in[j]);
    for (int v = 0; v < 4; ++v) {
      re[v] = _mm256_add_ps(re[v], _mm256_mul_ps(x, _mm256_load_ps(&m.cos_values[j][8 * v])));
      im[v] = _mm256_sub_ps(im[v], _mm256_mul_ps(x, _mm256_load_ps(&m.sin_values[j][8 * v])));
    }
  }
  alignas(32) float re_k[kLanes], im_k[kLanes];
  for (int v = 0; v < 4; ++v) {
    _mm256_store_ps(re_k + 8 * v, re[v]);
    _mm256_store_ps(im_k + 8 * v, im[v]);
  }
  for (int k = 0; k < kLength; ++k) {
    out[2 * k] = re_k[k];
    out[2 * k + 1] = im_k[k];
  }
}

}  // namespace veltrix
