#include "veltrix/workload/cpu/log_mel_spectrogram.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace veltrix {
namespace {

constexpr int kTableSize = kWhisperFrameSize;
constexpr double kPi = 3.14159265358979323846;

// Sine and cosine of 2πi/400 and the periodic Hann window, single precision.
struct Tables {
  float sin_values[kTableSize];
  float cos_values[kTableSize];
  float hann[kWhisperFrameSize];
  Tables() {
    for (int i = 0; i < kTableSize; ++i) {
      const double angle = (2.0 * kPi * i) / kTableSize;
      sin_values[i] = std::sin(static_cast<float>(angle));
      cos_values[i] = std::cos(static_cast<float>(angle));
    }
    for (int j = 0; j < kWhisperFrameSize; ++j)
      hann[j] = 0.5f * (1.0f - std::cos(static_cast<float>((2.0 * kPi * j) / kWhisperFrameSize)));
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

// The twiddles cos(2πk/n) and −sin(2πk/n) of the radix-2 steps of 400,
// 200, 100 and 50 points, contiguous in k: the table entries at k · step.
struct Twiddles {
  float re[4][kTableSize / 2] = {};
  float im[4][kTableSize / 2] = {};
  Twiddles() {
    const Tables& t = tables();
    for (int level = 0; level < 4; ++level) {
      const int step = 1 << level;
      for (int k = 0; k < kTableSize / 2 / step; ++k) {
        re[level][k] = t.cos_values[k * step];
        im[level][k] = -t.sin_values[k * step];
      }
    }
  }
};

const Twiddles& twiddles() {
  static const Twiddles instance;
  return instance;
}

constexpr int kDirect = 25;  // the odd length of the 400-point frame

// The cosines and sines of the 25-point transform by input j and output k
// (k innermost, padded to 28), the entries the index walk of dft() reads.
struct DirectTables {
  float cos_values[kDirect][28] = {};
  float sin_values[kDirect][28] = {};
  DirectTables() {
    const Tables& t = tables();
    const int step = kTableSize / kDirect;
    for (int k = 0; k < kDirect; ++k) {
      const int advance = (k * step) % kTableSize;
      for (int j = 0, index = 0; j < kDirect; ++j) {
        cos_values[j][k] = t.cos_values[index];
        sin_values[j][k] = t.sin_values[index];
        index += advance;
        if (index >= kTableSize) index -= kTableSize;
      }
    }
  }
};

const DirectTables& direct_tables() {
  static const DirectTables instance;
  return instance;
}

// Direct transform of an odd length (25 for the 400-point frame). Every
// output sums its products in increasing j; the 25-point form runs the
// outputs side by side (which vectorises) with the same sums.
void dft(const float* in, int n, float* out) {
  if (n == kDirect) {
    const DirectTables& d = direct_tables();
    float re[28] = {}, im[28] = {};
    for (int j = 0; j < kDirect; ++j) {
      const float x = in[j];
      for (int k = 0; k < 28; ++k) {
        re[k] += x * d.cos_values[j][k];
        im[k] -= x * d.sin_values[j][k];
      }
    }
    for (int k = 0; k < kDirect; ++k) {
      out[2 * k] = re[k];
      out[2 * k + 1] = im[k];
    }
    return;
  }
  const Tables& t = tables();
  const int step = kTableSize / n;
  for (int k = 0; k < n; ++k) {
    float re = 0.0f, im = 0.0f;
    // index = k·j·step mod 400, advanced by addition.
    const int advance = (k * step) % kTableSize;
    for (int j = 0, index = 0; j < n; ++j) {
      re += in[j] * t.cos_values[index];
      im -= in[j] * t.sin_values[index];
      index += advance;
      if (index >= kTableSize) index -= kTableSize;
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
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

  const int step = kTableSize / n;
  const Twiddles& w = twiddles();
  const int level = step == 1 ? 0 : step == 2 ? 1 : step == 4 ? 2 : step == 8 ? 3 : -1;
  // The halves and the result never overlap: the combine vectorises.
  float* __restrict o = out;
  const float* __restrict e = even;
  const float* __restrict d = odd;
  for (int k = 0; k < half; ++k) {
    const float re = level >= 0 ? w.re[level][k] : tables().cos_values[k * step];
    const float im = level >= 0 ? w.im[level][k] : -tables().sin_values[k * step];
    const float re_odd = d[2 * k], im_odd = d[2 * k + 1];
    o[2 * k] = e[2 * k] + re * re_odd - im * im_odd;
    o[2 * k + 1] = e[2 * k + 1] + re * im_odd + im * re_odd;
    o[2 * (k + half)] = e[2 * k] - re * re_odd + im * im_odd;
    o[2 * (k + half) + 1] = e[2 * k + 1] - re * im_odd - im * re_odd;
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
  const Tables& tab = tables();
  std::vector<float> in(kWhisperFrameSize);
  std::vector<float> out(2 * kWhisperBins);
  std::vector<float> power(static_cast<size_t>(filters.n_fft));
  const int n_len = mel.n_len;
  for (int i = t; i < std::min(n_len, signal_frames); i += threads) {
    const int offset = i * kWhisperFrameStep;
    const int take = std::clamp(signal_end - offset, 0, kWhisperFrameSize);
    for (int j = 0; j < take; ++j) in[j] = tab.hann[j] * padded[offset + j];
    std::fill(in.begin() + take, in.begin() + kWhisperFrameSize, 0.0f);
    log_mel_frame_transform(in.data(), out.data());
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

void log_mel_frame_transform(const float* frame, float* bins) {
  float in[2 * kWhisperFrameSize];
  float out[8 * kWhisperFrameSize];
  std::copy(frame, frame + kWhisperFrameSize, in);
  fft(in, kWhisperFrameSize, out);
  std::copy(out, out + 2 * kWhisperBins, bins);
}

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
