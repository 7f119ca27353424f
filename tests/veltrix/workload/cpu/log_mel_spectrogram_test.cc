// The speech workload's log-mel spectrogram against numpy's real FFT (the
// generator's mel_reference.py over the same padding, window and filters),
// its shape and value range, and its independence of the thread count.
#include "veltrix/workload/cpu/log_mel_spectrogram.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "base/audio/wav_codec.h"
#include "base/json.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Checks the log-mel spectrogram on recorded speech and on synthetic tones. The filter bank and
// the speech come from the data directory named at build time. For the reference, the samples go
// to a scratch file, a Python script computes the spectrogram with the same filters, and its raw
// floats are read back and compared value by value. Further tests hold the value range, the
// equality of results across thread counts, and the inputs that must be refused without touching
// the output.
const fs::path kData = VELTRIX_VIDEO_PLAYER_DATA;

WhisperFilters load_filters() {
  const json::Value doc = json::parse(read_file(kData / "common" / "whisper-filters.json"));
  WhisperFilters filters;
  filters.n_mel = doc["n_mel"].get<int>();
  filters.n_fft = doc["n_fft"].get<int>();
  const json::Value data = doc["data"];
  for (size_t i = 0; i < data.size(); ++i) filters.data.push_back(data[i].get<float>());
  return filters;
}

const WhisperFilters& filters() {
  // Parsed on first use and then shared by the tests; a test that needs a changed bank alters its
  // own copy.
  static const WhisperFilters instance = load_filters();
  return instance;
}

std::vector<float> speech() {
  const std::string bytes = read_file(kData / "fixture" / "speech-16k.wav");
  base::Audio<short> audio;
  base::WavCodec::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), audio);
  std::vector<float> samples(static_cast<size_t>(audio.size));
  // Dividing by 32768 maps 16-bit samples into [-1, 1): -32768 becomes -1 and 32767 becomes
  // 0.99997.
  for (int32_t i = 0; i < audio.size; ++i) samples[i] = audio.data[i] / 32768.0f;
  return samples;
}

// A rising tone over seeded noise, with a silent stretch.
std::vector<float> tone(size_t n) {
  std::vector<float> samples(n);
  uint32_t state = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the fixed seed gives the same samples
    // on each platform.
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kWhisperSampleRate;
    // The upper 24 bits scale to [-0.5, 0.5) and then to noise between -0.01 and 0.01.
    const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 0.02;
    // Both ends are exclusive: 201 samples are silent from 68 to 99.
    const bool silent = i > n / 3 && i < n / 2;
    // The phase grows with 200t + 150t², so the pitch is 200 + 300t Hz: 200 at the start and 500
    // after one second.
    samples[i] = silent ? 0.0f : static_cast<float>(0.4 * std::sin(2 * M_PI * (200 + 150 * t) * t) + noise);
  }
  return samples;
}

std::vector<float> numpy_mel(const std::vector<float>& samples) {
  TempDirectory dir;
  const fs::path in = dir.path() / "samples.f32", out = dir.path() / "mel.f32";
  {
    // The stream is closed at the end of this inner scope, so the samples are on disk before
    // Python opens the file.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  const std::string command = std::string("/usr/bin/python3 ") + VELTRIX_VIDEO_PLAYER_MEL_REFERENCE +
                              " " + (kData / "common" / "whisper-filters.json").string() + " " +
                              in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bytes = read_file(out);
  std::vector<float> mel(bytes.size() / sizeof(float));
  // The bytes are copied instead of cast, because a string's buffer need not be aligned for
  // floats.
  std::memcpy(mel.data(), bytes.data(), mel.size() * sizeof(float));
  return mel;
}

TEST(LogMelSpectrogramTest, MatchesNumpyOnSpeechToneAndShortInput) {
  struct Case {
    const char* name;
    std::vector<float> samples;
  } const cases[] = {{"speech", speech()},
                     {"tone cut to 30 s", tone(kWhisperWindowSamples + 5000)},
                     {"201 samples", tone(201)},
                     {"odd length", tone(16000 * 3 + 77)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhisperMel mel;
    ASSERT_TRUE(log_mel_spectrogram(c.samples.data(), static_cast<int>(c.samples.size()), 4,
                                    filters(), mel, true));
    ASSERT_EQ(mel.n_mel, 80);
    // The window is 30 s at 16,000 samples a second, so 480,000 samples in steps of 160 make 3000
    // frames, however short the input.
    ASSERT_EQ(mel.n_len, 3000);
    const int n = std::min(static_cast<int>(c.samples.size()), kWhisperWindowSamples);
    // The original length counts frames of 400 samples, with 200 samples of padding added. The 201
    // samples give 1 + 1 / 160 = 1, and the tone of 485,000 is first cut to 480,000 and gives 1 +
    // 479,800 / 160 = 2999.
    EXPECT_EQ(mel.n_len_org, 1 + (n + 200 - 400) / 160);
    const std::vector<float> reference = numpy_mel(c.samples);
    ASSERT_EQ(reference.size(), mel.data.size());
    float worst = 0.0f;
    for (size_t i = 0; i < reference.size(); ++i)
      worst = std::max(worst, std::fabs(reference[i] - mel.data[i]));
    // The bound is absolute and applies to the worst single value, so one bad bin can't hide in an
    // average.
    EXPECT_LE(worst, 1e-4f);
  }
}

TEST(LogMelSpectrogramTest, ValuesStayWithinEightOfTheTopAndThreadsDoNotMatter) {
  const std::vector<float> samples = speech();
  WhisperMel one;
  ASSERT_TRUE(log_mel_spectrogram(samples.data(), static_cast<int>(samples.size()), 1, filters(),
                                  one, true));
  const float top = *std::max_element(one.data.begin(), one.data.end());
  const float bottom = *std::min_element(one.data.begin(), one.data.end());
  // top is (max + 4) / 4 of the largest log value, so the floor is 2 below.
  EXPECT_GE(bottom, top - 2.0f);
  EXPECT_GT(top - bottom, 1.0f);  // speech spans the range
  // A count of 0 must work too, and must give the same bits as one thread.
  for (int threads : {8, 3, 0}) {
    SCOPED_TRACE(threads);
    WhisperMel other;
    ASSERT_TRUE(log_mel_spectrogram(samples.data(), static_cast<int>(samples.size()), threads,
                                    filters(), other, true));
    ASSERT_EQ(other.data.size(), one.data.size());
    EXPECT_EQ(std::memcmp(other.data.data(), one.data.data(), one.data.size() * sizeof(float)), 0);
  }
}

TEST(LogMelSpectrogramTest, RefusesTooFewSamplesAndMismatchedFilters) {
  const std::vector<float> samples = tone(1000);
  WhisperMel mel;
  // A marker value, to show at the end that refused calls left the output alone.
  mel.n_len = 7;
  // 200 samples are one too few: the comparison with numpy above accepts 201.
  EXPECT_FALSE(log_mel_spectrogram(samples.data(), 200, 2, filters(), mel, true));
  EXPECT_FALSE(log_mel_spectrogram(samples.data(), 0, 2, filters(), mel, true));
  WhisperFilters short_bank = filters();
  // One value short of n_mel * n_fft, so the table no longer fits its stated shape.
  short_bank.data.pop_back();
  EXPECT_FALSE(log_mel_spectrogram(samples.data(), 1000, 2, short_bank, mel, true));
  WhisperFilters wide = filters();
  // Here the table fits its stated shape, but the number of bins is not the transform's, so the
  // size check alone would let it pass.
  wide.n_fft = 202;
  wide.data.resize(static_cast<size_t>(wide.n_mel) * 202);
  EXPECT_FALSE(log_mel_spectrogram(samples.data(), 1000, 2, wide, mel, true));
  EXPECT_EQ(mel.n_len, 7);  // untouched
  // Without padding to the window the signal gets a whole window of zeros.
  ASSERT_TRUE(log_mel_spectrogram(samples.data(), 1000, 2, filters(), mel, false));
  // 1000 + 480,000 samples in steps of 160 give 3006 frames, with the remainder dropped.
  EXPECT_EQ(mel.n_len, (1000 + kWhisperWindowSamples) / 160);
}

}  // namespace
}  // namespace veltrix
