// The spectrogram's and its frame transform's output bytes on a table of
// signals, pinned: their code may be rearranged for speed, never changed in
// value. Self-contained (seeded signals, a synthetic filter bank), so the
// same digests hold on every architecture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/workload/cpu/log_mel_direct.h"
#include "veltrix/workload/cpu/log_mel_spectrogram.h"

namespace veltrix {
namespace {

// FNV-1a over the values' bytes.
uint64_t digest(const std::vector<float>& values) {
  uint64_t hash = 1469598103934665603ull;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) {
      hash ^= (bits >> (8 * i)) & 0xffu;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Seeded uniform values in [-amplitude, amplitude).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  float next(float amplitude) {
    state_ = state_ * 1664525u + 1013904223u;
    return amplitude * (static_cast<float>(state_ >> 8) / static_cast<float>(1u << 23) - 1.0f);
  }

 private:
  uint32_t state_;
};

std::vector<float> noise(size_t n, uint32_t seed, float amplitude) {
  Noise source(seed);
  std::vector<float> out(n);
  for (float& v : out) v = source.next(amplitude);
  return out;
}

// A chirp and a steady tone over faint noise.
std::vector<float> chirp(size_t n, uint32_t seed) {
  Noise source(seed);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kWhisperSampleRate;
    out[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (150 + 300 * t) * t) +
                                0.2 * std::sin(2 * M_PI * 1000 * t)) +
             source.next(0.01f);
  }
  return out;
}

// Sparse clicks on silence.
std::vector<float> clicks(size_t n) {
  std::vector<float> out(n, 0.0f);
  for (size_t i = 37; i < n; i += 1601) out[i] = (i / 1601) % 2 ? 0.9f : -0.7f;
  return out;
}

// Overlapping triangles over bins 0 … n_fft − 1, the first and last bins
// included, so every bin of the power reaches a band.
WhisperFilters bank(int n_mel, int n_fft) {
  WhisperFilters filters;
  filters.n_mel = n_mel;
  filters.n_fft = n_fft;
  filters.data.assign(static_cast<size_t>(n_mel) * n_fft, 0.0f);
  const float spacing = static_cast<float>(n_fft - 1) / (n_mel - 1);
  for (int m = 0; m < n_mel; ++m) {
    const float centre = m * spacing, half = 1.5f * spacing + 0.25f * m / n_mel;
    for (int k = 0; k < n_fft; ++k) {
      const float w = 1.0f - std::fabs(static_cast<float>(k) - centre) / half;
      if (w > 0.0f) filters.data[static_cast<size_t>(m) * n_fft + k] = w / half;
    }
  }
  return filters;
}

TEST(LogMelBytesTest, SpectrogramBytesArePinned) {
  const WhisperFilters full = bank(80, kWhisperBins), narrow = bank(40, 129);
  struct Case {
    const char* name;
    std::vector<float> samples;
    const WhisperFilters* filters;
    int threads;
    bool pad_to_window;
    uint64_t digest;
  } const cases[] = {
      {"white noise, 30 s", noise(kWhisperWindowSamples, 1, 0.5f), &full, 1, true, 0xbb229e427a865b05ull},
      {"chirp, 3 s and 77 samples", chirp(3 * kWhisperSampleRate + 77, 2), &full, 3, true, 0x18201154a544f35cull},
      {"chirp cut from 40 s", chirp(40 * kWhisperSampleRate, 3), &full, 2, true, 0xa86fb57954c5c584ull},
      {"201 samples", noise(201, 4, 1.0f), &full, 1, true, 0x026bc9ecdc6a5c45ull},
      {"clicks, not padded to the window", clicks(kWhisperSampleRate), &full, 1, false, 0xf138cfe873620da4ull},
      {"quiet noise, narrow bank", noise(5 * kWhisperSampleRate, 5, 1e-3f), &narrow, 1, true, 0x7699441167e490b4ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhisperMel mel;
    ASSERT_TRUE(log_mel_spectrogram(c.samples.data(), static_cast<int>(c.samples.size()),
                                    c.threads, *c.filters, mel, c.pad_to_window));
    EXPECT_EQ(digest(mel.data), c.digest) << std::hex << digest(mel.data);
  }
}

// Frames of the kinds a transform gets wrong: silence, single impulses at
// either end, a constant, the highest frequency, signed zeros, noise.
TEST(LogMelBytesTest, FrameTransformBytesArePinned) {
  constexpr int N = kWhisperFrameSize;
  std::vector<float> impulse_first(N, 0.0f), impulse_last(N, 0.0f), alternating(N),
      zeros_signed(N);
  impulse_first[0] = 1.0f;
  impulse_last[N - 1] = -2.5f;
  for (int j = 0; j < N; ++j) {
    alternating[j] = j % 2 ? -1.0f : 1.0f;
    zeros_signed[j] = j % 3 ? -0.0f : 0.0f;
  }
  std::vector<float> speech_like = chirp(N, 6);
  for (int j = 0; j < N; ++j)  // Hann-weighted, as the spectrogram takes it
    speech_like[j] *= 0.5f * (1.0f - std::cos(static_cast<float>((2.0 * M_PI * j) / N)));
  struct Case {
    const char* name;
    std::vector<float> frame;
    uint64_t digest;
  } const cases[] = {
      {"silence", std::vector<float>(N, 0.0f), 0x877b1938c455bce3ull},
      {"impulse at 0", impulse_first, 0x2eeb8413f6d79a7aull},
      {"impulse at 399", impulse_last, 0xa23f8b4a09bf94f4ull},
      {"constant", std::vector<float>(N, 0.75f), 0xa9ddbf72fcb3497eull},
      {"alternating", alternating, 0x3d997609bbc0ea49ull},
      {"signed zeros", zeros_signed, 0x877b1938c455bce3ull},
      {"noise", noise(N, 7, 1.0f), 0xdd29c6da956e033full},
      {"Hann-weighted chirp", speech_like, 0x225a8e0abd077594ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> bins(2 * kWhisperBins, 123.0f);
    log_mel_frame_transform(c.frame.data(), bins.data());
    EXPECT_EQ(digest(bins), c.digest) << std::hex << digest(bins);
  }
}

// The direct transforms this processor runs give the twin's bytes:
// on noise of every scale (products that round, underflow to subnormals
// and near overflow), signed zeros and single impulses, where a sum
// started or ordered differently shows in the last bit or the zero's sign.
TEST(LogMelBytesTest, ChosenDirectTransformsEqualTheTwin) {
  using log_mel_direct::kLength;
  using log_mel_direct::kResidues;
  const log_mel_direct::Choice choice = log_mel_direct::choose();
#if defined(__aarch64__)
  EXPECT_STREQ(choice.name, "neon");
#elif defined(__x86_64__)
  EXPECT_STREQ(choice.name, "avx2");
#endif
  constexpr int N = kLength * kResidues;
  std::vector<std::vector<float>> frames;
  for (float scale : {1.0f, 1e-3f, 1e-36f, 1e36f}) frames.push_back(noise(N, 11, scale));
  std::vector<float> zeros(N), impulse(N, 0.0f), last(N, 0.0f);
  for (int j = 0; j < N; ++j) zeros[j] = j % 5 ? -0.0f : 0.0f;
  impulse[16 * 7 + 3] = 1.0f;
  last[N - 1] = -3.0f;
  frames.push_back(zeros);
  frames.push_back(impulse);
  frames.push_back(last);
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    float want_re[kLength][kResidues], want_im[kLength][kResidues];
    float got_re[kLength][kResidues], got_im[kLength][kResidues];
    log_mel_direct::twin::direct_transforms(frames[f].data(), want_re, want_im);
    choice.body(frames[f].data(), got_re, got_im);
    EXPECT_EQ(std::memcmp(want_re, got_re, sizeof want_re), 0);
    EXPECT_EQ(std::memcmp(want_im, got_im, sizeof want_im), 0);
  }
}

}  // namespace
}  // namespace veltrix
