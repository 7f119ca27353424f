// Signals and measures shared by the audio codec tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/audio.h"
#include "base/check_exception.h"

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

// A failed check raised in `source` (a path such as "src/base/audio/x.cc").
inline void expect_check_from(const base::CheckException& e, const std::string& source) {
  EXPECT_NE(std::string(e.what()).find(source + ":"), std::string::npos);
  EXPECT_NE(std::string(e.what()).find(" false check failed"), std::string::npos);
}

// `decode` refuses `bytes` with a failed check in `source` and leaves the
// caller's audio (buffer and rate) as it was.
using Decoder = void (*)(const uint8_t*, uint64_t, base::Audio<short>&);
inline void expect_refused_keeping_audio(Decoder decode, const std::string& source,
                                         const std::vector<uint8_t>& bytes) {
  base::Audio<short> audio;
  audio.reset(2, 8000, 1);
  short* buffer = audio.data;
  try {
    decode(bytes.data(), bytes.size(), audio);
    ADD_FAILURE() << "no exception";
  } catch (const base::CheckException& e) {
    expect_check_from(e, source);
  }
  EXPECT_EQ(audio.data, buffer);
  EXPECT_EQ(audio.sample_rate, 8000);
}

}  // namespace audio_test
