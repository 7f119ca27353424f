/*
 * Takes a direct Fourier transform of n real values by stepping through one period of sine and
 * cosine tables, which are built on first use and then shared by later calls.
 */
#include "veltrix/workload/cpu/log_mel_transform.h"

#include <cmath>

#include "veltrix/workload/cpu/log_mel_spectrogram.h"

namespace veltrix {

namespace {

constexpr int kTableSize = kWhisperFrameSize;
constexpr double kPi = 3.14159265358979323846;

struct Tables {
  float sin_values[kTableSize];
  float cos_values[kTableSize];
  Tables() {
    for (int i = 0; i < kTableSize; ++i) {
      const double angle = (2.0 * kPi * i) / kTableSize;
      sin_values[i] = std::sin(static_cast<float>(angle));
      cos_values[i] = std::cos(static_cast<float>(angle));
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

}  // namespace

const float* log_mel_sin_table() { return tables().sin_values; }
const float* log_mel_cos_table() { return tables().cos_values; }

void log_mel_dft(const float* in, int n, float* out) {
  const Tables& t = tables();
  // Table entry i stands for the angle 2πi/400, so n must divide 400 for this step to be exact.
  // With n = 25 the step is 16, and output k = 3 advances 48 entries per input.
  const int step = kTableSize / n;
  for (int k = 0; k < n; ++k) {
    float re = 0.0f, im = 0.0f;
    // index = k·j·step mod 400, advanced by addition.
    const int advance = (k * step) % kTableSize;
    for (int j = 0, index = 0; j < n; ++j) {
      re += in[j] * t.cos_values[index];
      im -= in[j] * t.sin_values[index];
      index += advance;
      // Index and advance are both below 400, so one subtraction brings the sum back into the
      // table: 384 + 48 = 432 becomes 32.
      if (index >= kTableSize) index -= kTableSize;
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
}

}  // namespace veltrix
