// Signals and measures shared by the audio codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/audio.h"

namespace audio_test {

// `frames` frames of a sine per channel (frequency freqs[c] in channel c),
// interleaved, at amplitude 16384.
inline base::Audio<short> sine(int rate, int frames, std::vector<double> freqs) {
  base::Audio<short> audio;
  const int channels = static_cast<int>(freqs.size());
  audio.reset(frames * channels, rate, channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      audio.data[i * channels + c] =
          static_cast<short>(std::lround(16384 * std::sin(2 * M_PI * freqs[c] * i / rate)));
  return audio;
}

// The largest normalised correlation of channel `channel` of `a` and `b` over
// lags -max_lag..max_lag (b shifted against a), over the frames both hold.
inline double best_correlation(const base::Audio<short>& a, const base::Audio<short>& b,
                               int channel, int max_lag) {
  double best = -1;
  const int frames_a = a.frames(), frames_b = b.frames();
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < frames_a; ++i) {
      const int j = i + lag;
      if (j < 0 || j >= frames_b) continue;
      const double x = a.data[i * a.channels + channel];
      const double y = b.data[j * b.channels + channel];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

}  // namespace audio_test
