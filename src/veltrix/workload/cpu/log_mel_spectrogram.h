// The log-mel spectrogram a speech recogniser takes: 25 ms frames every
// 10 ms of 16 kHz audio, padded to a 30 s window, as log10 band energies
// squeezed into about [-1.5, 2].
#pragma once

#include <cstdint>
#include <vector>

namespace veltrix {

// The mel filter bank: n_mel rows of n_fft weights over the transform's
// bins 0 … n_fft − 1 (201 for a 400-point transform), row-major.
struct WhisperFilters {
  int32_t n_mel = 0;
  int32_t n_fft = 0;
  std::vector<float> data;
};

// One spectrogram: n_mel rows of n_len frames, band m of frame i at
// m × n_len + i. n_len_org counts the frames that carry signal.
struct WhisperMel {
  int32_t n_len = 0;
  int32_t n_len_org = 0;
  int32_t n_mel = 0;
  std::vector<float> data;
};

inline constexpr int kWhisperSampleRate = 16000;
inline constexpr int kWhisperWindowSamples = 480000;  // 30 s
inline constexpr int kWhisperFrameSize = 400;
inline constexpr int kWhisperFrameStep = 160;
inline constexpr int kWhisperBins = kWhisperFrameSize / 2 + 1;  // 201

// The transform the spectrogram takes of each Hann-weighted frame: the
// 400-point discrete Fourier transform of the 400 real values of `frame`
// (radix-2 steps down to a direct 25-point transform, over tables of 400
// sines and cosines), its bins 0 … 200 into `bins` as re, im pairs (402
// floats).
void log_mel_frame_transform(const float* frame, float* bins);

// Fills `mel` from `n` samples: the signal is reflected over its first 200
// samples at the front and padded with zeros to the 30 s window (or by a
// whole window when `pad_to_window` is false), then each frame is Hann-
// weighted, transformed, its power summed per band (in double), logged,
// floored at 8 below the largest value and mapped by (v + 4) / 4. Frames
// are strided over `threads` threads (the caller's and threads − 1 started
// for this call, joined before it returns); the result does not depend on
// the thread count. More than 480000 samples are cut to 480000 when
// padding to the window. Returns false, leaving `mel` untouched, when n is
// 200 or less (the reflection needs 200 samples after the first) or the
// filter bank does not hold n_mel × n_fft weights with 1 ≤ n_fft ≤ 201.
bool log_mel_spectrogram(const float* samples, int n, int threads, const WhisperFilters& filters,
                         WhisperMel& mel, bool pad_to_window);

}  // namespace veltrix
