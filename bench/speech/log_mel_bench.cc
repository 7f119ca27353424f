// The video player's log-mel spectrogram of a 30 s window of speech, on 1
// and 16 threads, and its frame transform alone, next to the same steps (reflection padding, Hann window,
// power, double-precision mel sums, log floor and scaling) on FFTW's
// single-precision real transform with the same frame striding.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/audio/wav_codec.h"
#include "base/json.h"
#include "bench/reference_ratio.h"
#include "veltrix/workload/cpu/log_mel_spectrogram.h"

namespace {

using veltrix::WhisperFilters;
using veltrix::WhisperMel;

// Returns the whole file as bytes; one that cannot be opened gives an empty string, not an error.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parsed once and kept, so later calls cost no file access.
const WhisperFilters& filters() {
  static const WhisperFilters bank = [] {
    const json::Value doc =
        json::parse(read(std::string(VELTRIX_VIDEO_PLAYER_DATA) + "/common/whisper-filters.json"));
    WhisperFilters out;
    out.n_mel = doc["n_mel"].get<int>();
    out.n_fft = doc["n_fft"].get<int>();
    // Flat, band after band: the weight of band m at bin k is data[m * n_fft + k].
    for (size_t i = 0; i < doc["data"].size(); ++i) out.data.push_back(doc["data"][i].get<float>());
    return out;
  }();
  return bank;
}

// The generator's 20 s of speech, repeated to fill the 30 s window.
const std::vector<float>& speech() {
  static const std::vector<float> samples = [] {
    const std::string bytes = read(std::string(VELTRIX_VIDEO_PLAYER_DATA) + "/full/speech-16k.wav");
    base::Audio<short> audio;
    base::WavCodec::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), audio);
    std::vector<float> out(veltrix::kWhisperWindowSamples);
    // The index wraps at the end of the clip: with 320000 samples, sample 320000 is sample 0
    // again. Dividing by 32768 maps 16-bit values to [-1, 1).
    for (size_t i = 0; i < out.size(); ++i) out[i] = audio.data[i % audio.size] / 32768.0f;
    return out;
  }();
  return samples;
}

// The same spectrogram on FFTW.
void fftw_log_mel(const std::vector<float>& samples, int threads, const WhisperFilters& bank,
                  WhisperMel& mel) {
  const int n = static_cast<int>(samples.size());
  // Half a frame of padding on either side of the window centres frame 0 on sample 0. What the
  // samples do not cover stays zero, and they must fit behind the first 200 entries.
  std::vector<float> padded(static_cast<size_t>(veltrix::kWhisperWindowSamples) + 400, 0.0f);
  // Mirrors around sample 0 without repeating it: padded[0] is samples[200] and padded[199] is
  // samples[1]. At least 201 samples are needed.
  for (int i = 0; i < 200; ++i) padded[i] = samples[200 - i];
  std::copy(samples.begin(), samples.end(), padded.begin() + 200);
  mel.n_mel = bank.n_mel;
  mel.n_len = static_cast<int>((padded.size() - 400) / 160);
  mel.data.assign(static_cast<size_t>(mel.n_mel) * mel.n_len, 0.0f);
  // Frames from this index on start behind the last sample and hold zeros alone. For n = 16000 it
  // is 16200 / 160 + 1 = 102, and frame 102 starts at 16320, past the signal's end at 16200.
  const int signal_frames = (n + 200) / 160 + 1;

  static std::mutex planner;  // FFTW's planner is not thread-safe
  // Planned once per process and shared by all workers. Measuring overwrites its arrays, so it
  // gets scratch ones; they can be freed because each execution names its own arrays, which must
  // be aligned like these and therefore also come from FFTW's allocator.
  static fftwf_plan plan = [] {
    std::lock_guard<std::mutex> lock(planner);
    float* in = fftwf_alloc_real(400);
    fftwf_complex* out = fftwf_alloc_complex(201);
    fftwf_plan p = fftwf_plan_dft_r2c_1d(400, in, out, FFTW_MEASURE);
    fftwf_free(in);
    fftwf_free(out);
    return p;
  }();
  std::vector<float> hann(400);
  // The periodic window, divided by 400 and not 399: hann[0] is 0 and hann[200] is 1.
  for (int j = 0; j < 400; ++j) hann[j] = 0.5f * (1.0f - std::cos(static_cast<float>(2.0 * M_PI * j / 400)));

  // Each band's non-zero weights, as our spectrogram sums them.
  struct Span {
    // Half-open range of bins; a band without weights ends up with first == last and sums to zero.
    int first, last;
  };
  std::vector<Span> spans(static_cast<size_t>(bank.n_mel));
  for (int m = 0; m < bank.n_mel; ++m) {
    const float* w = bank.data.data() + static_cast<size_t>(m) * bank.n_fft;
    int first = 0, last = bank.n_fft;
    while (first < last && w[first] == 0.0f) ++first;
    while (last > first && w[last - 1] == 0.0f) --last;
    spans[m] = {first, last};
  }
  // Worker t has its own transform buffers and power array; the samples, window, spans and plan
  // are shared and just read.
  auto work = [&](int t) {
    float* in = fftwf_alloc_real(400);
    fftwf_complex* out = fftwf_alloc_complex(201);
    std::vector<float> power(static_cast<size_t>(bank.n_fft));
    // Frames are dealt out in turn: of 16 workers, worker 3 takes 3, 19, 35 and so on. No two
    // write the same element of mel.data, so no lock is needed.
    for (int i = t; i < mel.n_len; i += threads) {
      if (i >= signal_frames) {
        // The value the full path would give for silence, log10(1e-10).
        for (int m = 0; m < mel.n_mel; ++m) mel.data[static_cast<size_t>(m) * mel.n_len + i] = -10.0f;
        continue;
      }
      for (int j = 0; j < 400; ++j) in[j] = hann[j] * padded[static_cast<size_t>(i) * 160 + j];
      fftwf_execute_dft_r2c(plan, in, out);
      // A real transform of 400 points yields 201 bins, so bank.n_fft must not exceed 201.
      for (int k = 0; k < bank.n_fft; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
      for (int m = 0; m < mel.n_mel; ++m) {
        double sum = 0.0;
        const float* w = bank.data.data() + static_cast<size_t>(m) * bank.n_fft;
        // The product is formed in single precision and widened afterwards; just the sum is
        // double.
        for (int k = spans[m].first; k < spans[m].last; ++k) sum += static_cast<double>(power[k] * w[k]);
        mel.data[static_cast<size_t>(m) * mel.n_len + i] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
      }
    }
    fftwf_free(in);
    fftwf_free(out);
  };
  std::vector<std::thread> workers;
  // The calling thread does share 0 itself, so one thread fewer is started, and none at all for
  // threads == 1.
  for (int t = 1; t < threads; ++t) workers.emplace_back(work, t);
  work(0);
  for (std::thread& w : workers) w.join();
  // The loudest value depends on every frame, so this has to wait for the joins.
  const float top = *std::max_element(mel.data.begin(), mel.data.end());
  // Keeps eight decades below the peak: with top = 1, anything under -7 becomes -7, and the result
  // runs from -0.75 to 1.25.
  for (float& v : mel.data) v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
}

template <int kThreads>
void BM_Ours(benchmark::State& state) {
  const std::vector<float>& samples = speech();
  for (auto _ : state) {
    // A fresh result each time, so allocating its storage is measured, as in the FFTW counterpart.
    WhisperMel mel;
    veltrix::log_mel_spectrogram(samples.data(), static_cast<int>(samples.size()),
                                 kThreads, filters(), mel, true);
    benchmark::DoNotOptimize(mel.data.data());
  }
}

template <int kThreads>
void BM_Fftw(benchmark::State& state) {
  const std::vector<float>& samples = speech();
  for (auto _ : state) {
    WhisperMel mel;
    fftw_log_mel(samples, kThreads, filters(), mel);
    benchmark::DoNotOptimize(mel.data.data());
  }
}

// The frame transform alone: the window's 3000 Hann-weighted frames,
// ours against FFTW's measured real transform of 400 points.
const std::vector<float>& frames() {
  // Cut and windowed ahead of time into 400 consecutive floats per frame, so the transform
  // benchmarks measure neither step.
  static const std::vector<float> out = [] {
    const std::vector<float>& samples = speech();
    std::vector<float> v(static_cast<size_t>(3000) * 400);
    for (int i = 0; i < 3000; ++i)
      for (int j = 0; j < 400; ++j) {
        const size_t at = static_cast<size_t>(i) * 160 + j;
        const float hann = 0.5f * (1.0f - std::cos(static_cast<float>(2.0 * M_PI * j / 400)));
        // There is no reflection here: frame i starts at sample 160 * i, and places past the end
        // are zero. With 480000 samples, frame 2999 has 160 real samples and 240 zeros.
        v[static_cast<size_t>(i) * 400 + j] = at < samples.size() ? hann * samples[at] : 0.0f;
      }
    return v;
  }();
  return out;
}

void BM_OursTransform(benchmark::State& state) {
  const std::vector<float>& in = frames();
  // Two floats per bin, reused for every frame.
  std::vector<float> bins(2 * veltrix::kWhisperBins);
  for (auto _ : state)
    for (size_t i = 0; i < in.size(); i += 400) {
      veltrix::log_mel_frame_transform(in.data() + i, bins.data());
      benchmark::DoNotOptimize(bins.data());
    }
}

void BM_FftwTransform(benchmark::State& state) {
  // All frames lie in one FFTW allocation. A frame is 1600 bytes, a multiple of 64, so in + i
  // keeps the alignment the plan was made for.
  float* in = fftwf_alloc_real(frames().size());
  std::copy(frames().begin(), frames().end(), in);
  fftwf_complex* out = fftwf_alloc_complex(201);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(400, in, out, FFTW_MEASURE);
  std::copy(frames().begin(), frames().end(), in);  // planning may write the input
  for (auto _ : state)
    for (size_t i = 0; i < frames().size(); i += 400) {
      fftwf_execute_dft_r2c(plan, in + i, out);
      benchmark::DoNotOptimize(out);
    }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

// Wall-clock time is reported; the CPU time of the calling thread would miss the work of the other
// threads in the 16-thread cases.
BENCHMARK(BM_OursTransform)->Name("frame_transform_3000/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftwTransform)->Name("frame_transform_3000/fftw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours<1>)->Name("log_mel_1_thread/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fftw<1>)->Name("log_mel_1_thread/fftw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours<16>)->Name("log_mel_16_threads/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fftw<16>)->Name("log_mel_16_threads/fftw")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
