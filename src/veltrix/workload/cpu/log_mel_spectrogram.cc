#include "veltrix/workload/cpu/log_mel_spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "veltrix/workload/cpu/log_mel_direct.h"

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

// The 400-point frame is 16 interleaved 25-point sequences (x[16j + r],
// r = 0 … 15) under four radix-2 steps (50, 100, 200, 400 points). Each
// step combines residues r and r + n/2 (of the previous step's n):
//   X[k] = E[k] + w^k · D[k], X[k + half] = E[k] − w^k · D[k],
// with w^k = cos(2πk/n) − i sin(2πk/n) from the 400-entry tables. The
// residues run side by side in vector lanes, so no step copies its even
// and odd halves, the 16 direct transforms share their table reads, and
// the last step makes only the bins 0 … 200 the power reads. Every value
// is the same sum of the same products in the same order as the plain
// recursion's.
using Vec = float __attribute__((vector_size(16)));

template <typename V = Vec>
inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V>
inline void store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

constexpr int kDirect = log_mel_direct::kLength;     // the odd length of the 400-point frame
constexpr int kResidues = log_mel_direct::kResidues;  // 400 / 25

// Twiddles of the four steps in the order the combine below takes them:
// for k = 0 … 24, the 50-point step's k and the 100-point step's k and
// k + 25 (four lanes of the 200-point step at k, k + 25, k + 50, k + 75,
// and eight of the 400-point step at k + 25·i); each k's together, the
// vector-loaded ones first.
struct FrameTables {
  struct ForK {
    float w200_re[4], w200_im[4];
    float w400_re[8], w400_im[8];
    float w100_re[2], w100_im[2];
    float w50_re, w50_im;
  };
  ForK for_k[kDirect];
  FrameTables() {
    const Tables& t = tables();
    for (int k = 0; k < kDirect; ++k) {
      ForK& w = for_k[k];
      w.w50_re = t.cos_values[8 * k];
      w.w50_im = -t.sin_values[8 * k];
      for (int i = 0; i < 2; ++i) {
        w.w100_re[i] = t.cos_values[4 * (k + 25 * i)];
        w.w100_im[i] = -t.sin_values[4 * (k + 25 * i)];
      }
      for (int i = 0; i < 4; ++i) {
        w.w200_re[i] = t.cos_values[2 * (k + 25 * i)];
        w.w200_im[i] = -t.sin_values[2 * (k + 25 * i)];
      }
      for (int i = 0; i < 8; ++i) {
        w.w400_re[i] = t.cos_values[k + 25 * i];
        w.w400_im[i] = -t.sin_values[k + 25 * i];
      }
    }
  }
};

const FrameTables& frame_tables() {
  static const FrameTables instance;
  return instance;
}

// One radix-2 step on vectors: e ± w·d, in the plain recursion's order of
// operations.
struct Butterfly {
  Vec lo_re, lo_im, hi_re, hi_im;
};
inline Butterfly butterfly(Vec e_re, Vec e_im, Vec d_re, Vec d_im, Vec w_re, Vec w_im) {
  const Vec a = w_re * d_re, b = w_im * d_im, c = w_re * d_im, e = w_im * d_re;
  return {e_re + a - b, e_im + c + e, e_re - a + b, e_im - c - e};
}

// Lanes (a0 b0 c0 d0), (a1 b1 c1 d1), … of four vectors a, b, c, d.
inline void transpose(Vec& a, Vec& b, Vec& c, Vec& d) {
  const Vec ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Vec ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Vec cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Vec cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

// Bins k + 25·i (lanes i − first of re/im) as re, im pairs: two
// interleaves, each half of them one bin.
inline void store_bins(float* bins, int k, Vec re, Vec im, int first) {
  const Vec pairs[2] = {__builtin_shufflevector(re, im, 0, 4, 1, 5),
                        __builtin_shufflevector(re, im, 2, 6, 3, 7)};
  // The lanes read as floats: clang rejects &pairs[i][j] on vector types.
  const float* lanes = reinterpret_cast<const float*>(pairs);
  for (int i = 0; i < 4; ++i)
    std::memcpy(bins + 2 * (k + 25 * (first + i)), lanes + 2 * i, 2 * sizeof(float));
}

}  // namespace

namespace log_mel_direct {
float table_cos(int i) { return tables().cos_values[i]; }
float table_sin(int i) { return tables().sin_values[i]; }
}  // namespace log_mel_direct

void log_mel_frame_transform(const float* frame, float* bins) {
  const log_mel_direct::Body direct_transforms = log_mel_direct::choose().body;
  alignas(16) float leaf_re[kDirect][kResidues], leaf_im[kDirect][kResidues];
  direct_transforms(frame, leaf_re, leaf_im);

  const FrameTables& twiddles = frame_tables();
  for (int k = 0; k < kDirect; ++k) {
    const FrameTables::ForK& w = twiddles.for_k[k];
    // 50 points: residues s and s + 8 into X50[k] and X50[k + 25].
    const Vec w50_re = {w.w50_re, w.w50_re, w.w50_re, w.w50_re};
    const Vec w50_im = {w.w50_im, w.w50_im, w.w50_im, w.w50_im};
    Butterfly x50[2];  // lanes s = 0 … 3, then 4 … 7
    for (int l = 0; l < 2; ++l)
      x50[l] = butterfly(load(leaf_re[k] + 4 * l), load(leaf_im[k] + 4 * l),
                         load(leaf_re[k] + 8 + 4 * l), load(leaf_im[k] + 8 + 4 * l), w50_re,
                         w50_im);
    // 100 points at k and k + 25: residues t and t + 4 (the two vectors).
    Butterfly x100[2];
    for (int i = 0; i < 2; ++i) {
      const Vec w_re = {w.w100_re[i], w.w100_re[i], w.w100_re[i], w.w100_re[i]};
      const Vec w_im = {w.w100_im[i], w.w100_im[i], w.w100_im[i], w.w100_im[i]};
      const Vec e_re = i == 0 ? x50[0].lo_re : x50[0].hi_re;
      const Vec e_im = i == 0 ? x50[0].lo_im : x50[0].hi_im;
      const Vec d_re = i == 0 ? x50[1].lo_re : x50[1].hi_re;
      const Vec d_im = i == 0 ? x50[1].lo_im : x50[1].hi_im;
      x100[i] = butterfly(e_re, e_im, d_re, d_im, w_re, w_im);
    }
    // X100 at k, k + 25, k + 50, k + 75, turned to lanes by those four.
    Vec t_re[4] = {x100[0].lo_re, x100[1].lo_re, x100[0].hi_re, x100[1].hi_re};
    Vec t_im[4] = {x100[0].lo_im, x100[1].lo_im, x100[0].hi_im, x100[1].hi_im};
    transpose(t_re[0], t_re[1], t_re[2], t_re[3]);
    transpose(t_im[0], t_im[1], t_im[2], t_im[3]);
    // 200 points: residues u and u + 2, lanes k + 25·i and k + 100 + 25·i.
    const Vec w200_re = load(w.w200_re), w200_im = load(w.w200_im);
    const Butterfly x200_0 = butterfly(t_re[0], t_im[0], t_re[2], t_im[2], w200_re, w200_im);
    const Butterfly x200_1 = butterfly(t_re[1], t_im[1], t_re[3], t_im[3], w200_re, w200_im);
    // 400 points, bins 0 … 199: residue 0 plus w^k times residue 1.
    for (int half = 0; half < 2; ++half) {
      const Vec w_re = load(w.w400_re + 4 * half), w_im = load(w.w400_im + 4 * half);
      const Vec e_re = half == 0 ? x200_0.lo_re : x200_0.hi_re;
      const Vec e_im = half == 0 ? x200_0.lo_im : x200_0.hi_im;
      const Vec d_re = half == 0 ? x200_1.lo_re : x200_1.hi_re;
      const Vec d_im = half == 0 ? x200_1.lo_im : x200_1.hi_im;
      const Vec a = w_re * d_re, b = w_im * d_im, c = w_re * d_im, e = w_im * d_re;
      store_bins(bins, k, e_re + a - b, e_im + c + e, 4 * half);
      if (k == 0 && half == 0) {  // bin 200: residue 0 minus w^0 times residue 1
        bins[2 * 200] = e_re[0] - a[0] + b[0];
        bins[2 * 200 + 1] = e_im[0] - c[0] - e[0];
      }
    }
  }
}

namespace {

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
