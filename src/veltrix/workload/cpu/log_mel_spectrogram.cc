#include "veltrix/workload/cpu/log_mel_spectrogram.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "base/cpu_features.h"
#include "veltrix/workload/cpu/log_mel_transform.h"

namespace veltrix {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The periodic Hann window, single precision.
struct Window {
  float hann[kWhisperFrameSize];
  Window() {
    for (int j = 0; j < kWhisperFrameSize; ++j)
      hann[j] = 0.5f * (1.0f - std::cos(static_cast<float>((2.0 * kPi * j) / kWhisperFrameSize)));
  }
};

const Window& window() {
  static const Window instance;
  return instance;
}

// The direct transform of an odd length, on AVX2 for the 400-point frame's
// leaves of 25.
void dft(const float* in, int n, float* out) {
#if defined(__x86_64__)
  static const bool vector = base::has_avx2();
  if (n == 25 && vector) return log_mel_dft25_avx2(in, out);
#endif
  log_mel_dft(in, n, out);
}

// Radix-2 recursion down to an odd length. `in` has room for 2n values
// (the upper half is the halves' scratch), `out` for 8n (interleaved
// complex result, then the halves' results and their scratch).
void fft(float* in, int n, float* out) {
  if (n == 1) {
    out[0] = in[0];
    out[1] = 0.0f;
    return;
  }
  if (n % 2 == 1) {
    dft(in, n, out);
    return;
  }
  const int half = n / 2;
  float* part = in + n;
  for (int i = 0; i < half; ++i) part[i] = in[2 * i];
  float* even = out + 2 * n;
  fft(part, half, even);
  for (int i = 0; i < half; ++i) part[i] = in[2 * i + 1];
  float* odd = even + n;
  fft(part, half, odd);

  const float* cos_table = log_mel_cos_table();
  const float* sin_table = log_mel_sin_table();
  const int step = kWhisperFrameSize / n;
  for (int k = 0; k < half; ++k) {
    const float re = cos_table[k * step];
    const float im = -sin_table[k * step];
    const float re_odd = odd[2 * k], im_odd = odd[2 * k + 1];
    out[2 * k] = even[2 * k] + re * re_odd - im * im_odd;
    out[2 * k + 1] = even[2 * k + 1] + re * im_odd + im * re_odd;
    out[2 * (k + half)] = even[2 * k] - re * re_odd + im * im_odd;
    out[2 * (k + half) + 1] = even[2 * k + 1] - re * im_odd - im * re_odd;
  }
}

// The bins [first, last) of each band outside which its weights are 0:
// the filters are narrow triangles, and the products skipped are exact
// zeros, so the sums stay bit for bit the same.
struct BandSpan {
  int first, last;
};

std::vector<BandSpan> band_spans(const WhisperFilters& filters) {
  std::vector<BandSpan> spans(static_cast<size_t>(filters.n_mel));
  for (int m = 0; m < filters.n_mel; ++m) {
    const float* weights = filters.data.data() + static_cast<size_t>(m) * filters.n_fft;
    int first = 0, last = filters.n_fft;
    while (first < last && weights[first] == 0.0f) ++first;
    while (last > first && weights[last - 1] == 0.0f) --last;
    spans[static_cast<size_t>(m)] = {first, last};
  }
  return spans;
}

// Frames t, t + threads, … of the spectrogram.
void spectrogram_frames(const std::vector<float>& padded, int signal_end, int signal_frames,
                        const WhisperFilters& filters, const std::vector<BandSpan>& spans,
                        WhisperMel& mel, int t, int threads) {
  const Window& tab = window();
  std::vector<float> in(2 * kWhisperFrameSize);
  std::vector<float> out(8 * kWhisperFrameSize);
  std::vector<float> power(static_cast<size_t>(filters.n_fft));
  const int n_len = mel.n_len;
  for (int i = t; i < std::min(n_len, signal_frames); i += threads) {
    const int offset = i * kWhisperFrameStep;
    const int take = std::clamp(signal_end - offset, 0, kWhisperFrameSize);
    for (int j = 0; j < take; ++j) in[j] = tab.hann[j] * padded[offset + j];
    std::fill(in.begin() + take, in.begin() + kWhisperFrameSize, 0.0f);
    fft(in.data(), kWhisperFrameSize, out.data());
    for (int k = 0; k < filters.n_fft; ++k) power[k] = out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1];
    for (int m = 0; m < mel.n_mel; ++m) {
      const float* weights = filters.data.data() + static_cast<size_t>(m) * filters.n_fft;
      double sum = 0.0;
      const BandSpan span = spans[static_cast<size_t>(m)];
      for (int k = span.first; k < span.last; ++k) sum += static_cast<double>(power[k] * weights[k]);
      mel.data[static_cast<size_t>(m) * n_len + i] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
    }
  }
  // Frames past the signal hold nothing: the floor of the logarithm.
  for (int i = signal_frames + ((t - signal_frames) % threads + threads) % threads; i < n_len;
       i += threads)
    for (int m = 0; m < mel.n_mel; ++m) mel.data[static_cast<size_t>(m) * n_len + i] = -10.0f;
}

}  // namespace

bool log_mel_spectrogram(const float* samples, int n, int threads, const WhisperFilters& filters,
                         WhisperMel& mel, bool pad_to_window) {
  if (samples == nullptr || n <= 200) return false;
  if (filters.n_mel < 1 || filters.n_fft < 1 || filters.n_fft > kWhisperFrameSize / 2 + 1 ||
      filters.data.size() != static_cast<size_t>(filters.n_mel) * filters.n_fft)
    return false;
  // The window holds 30 s; longer input would make the padding negative.
  if (pad_to_window) n = std::min(n, kWhisperWindowSamples);
  threads = std::max(threads, 1);

  const int pad = pad_to_window ? kWhisperWindowSamples - n : kWhisperWindowSamples;
  std::vector<float> padded(static_cast<size_t>(n) + pad + kWhisperFrameSize, 0.0f);
  for (int i = 0; i < 200; ++i) padded[i] = samples[200 - i];
  std::copy(samples, samples + n, padded.begin() + 200);

  mel.n_mel = filters.n_mel;
  mel.n_len = static_cast<int32_t>((padded.size() - kWhisperFrameSize) / kWhisperFrameStep);
  mel.n_len_org = 1 + (n + 200 - kWhisperFrameSize) / kWhisperFrameStep;
  mel.data.assign(static_cast<size_t>(mel.n_mel) * mel.n_len, 0.0f);

  const std::vector<BandSpan> spans = band_spans(filters);
  const int signal_end = n + 200;
  const int signal_frames = signal_end / kWhisperFrameStep + 1;
  {
    // A failure on a started thread is handed to the caller.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
    // Joins whatever was started, also when starting a thread or the
    // caller's share throws.
    struct Workers {
      std::vector<std::thread> list;
      ~Workers() {
        for (std::thread& worker : list)
          if (worker.joinable()) worker.join();
      }
    } workers;
    workers.list.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
      workers.list.emplace_back([&, t] {
        try {
          spectrogram_frames(padded, signal_end, signal_frames, filters, spans, mel, t, threads);
        } catch (...) {
          failures[static_cast<size_t>(t)] = std::current_exception();
        }
      });
    spectrogram_frames(padded, signal_end, signal_frames, filters, spans, mel, 0, threads);
    for (std::thread& worker : workers.list) worker.join();
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
  }

  float top = -1e20f;
  for (float v : mel.data) top = std::max(top, v);
  const float floor = top - 8.0f;
  for (float& v : mel.data) v = (std::max(v, floor) + 4.0f) / 4.0f;
  return true;
}

}  // namespace veltrix
