/*
 * Converts generated tones between sample rates and checks the room reserved in the output, the
 * number of frames produced and the tone itself. The frame count is tested as a range, since the
 * filter holds some frames back. Conversions that cannot be done must throw: one group because the
 * resampler cannot be created, the other because the result would not fit a 32-bit count.
 */
#include "base/audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio_test_util.h"
#include "base/check_exception.h"

namespace {

TEST(ResampleTest, ReservesExactConversionPlus20MsAndKeepsWhatWasProduced) {
  struct Case {
    const char* name;
    int in_rate;
    int frames;
    int channels;
    int target;
    // Expected capacity in samples: target / 50, not multiplied by the channels, plus the exact
    // conversion. For 44100 stereo frames to 48 kHz that is 960 + 48000 * 2 = 96960.
    int reserved;
  } cases[] = {
      {"48 kHz mono to 16 kHz", 48000, 48000, 1, 16000, 320 + 16000},
      {"44.1 kHz stereo to 48 kHz", 44100, 44100, 2, 48000, 960 + 96000},
      {"16 kHz mono to 48 kHz", 16000, 8000, 1, 48000, 960 + 24000},
      {"same rate", 22050, 1000, 1, 22050, 441 + 1000},
      {"empty input", 48000, 0, 1, 16000, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> freqs(c.channels, 300.0);
    const base::Audio<short> input = audio_test::sine(c.in_rate, c.frames, freqs);
    base::Audio<short> output;
    base::resample(input, c.target, output);
    EXPECT_EQ(output.capacity, c.reserved);
    EXPECT_EQ(output.sample_rate, c.target);
    EXPECT_EQ(output.channels, c.channels);
    EXPECT_EQ(output.size % c.channels, 0);
    EXPECT_LE(output.size, c.reserved);
    // Without a flush the filter keeps its delay's worth of frames back.
    const double exact = double(c.frames) * c.target / c.in_rate;
    EXPECT_LE(output.frames(), exact + 1);
    // The lower bound leaves 100 frames for the filter delay; for the empty input it is negative
    // and so holds trivially.
    EXPECT_GE(output.frames(), exact - 100);
  }
}

TEST(ResampleTest, KeepsTheToneAfterTheFilterDelay) {
  const base::Audio<short> input = audio_test::sine(48000, 48000, {500});
  base::Audio<short> output;
  base::resample(input, 16000, output);
  // The reference is generated directly at the target rate, so the comparison is with an ideal 500
  // Hz tone and not with another resampling.
  const base::Audio<short> expected = audio_test::sine(16000, 16000, {500});
  EXPECT_GT(audio_test::best_correlation(expected, output, 0, 100), 0.99);
}

TEST(ResampleTest, ResamplerThatCannotBeMadeIsLoggedAndFailsTheCheck) {
  struct Case {
    const char* name;
    int rate;
    int channels;
  } cases[] = {{"input rate 0", 0, 1}, {"no channels", 48000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Audio<short> input;
    input.reset(100, c.rate, c.channels);
    base::Audio<short> output;
    ::testing::internal::CaptureStderr();
    try {
      base::resample(input, 16000, output);
      ADD_FAILURE() << "no exception";
    } catch (const base::CheckException& e) {
      audio_test::expect_check_from(e, "src/base/audio/resample.cc");
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // 3 is speex's code for an invalid argument, expected for a zero rate and for zero channels
    // alike.
    EXPECT_NE(log.find("speex_resampler_init() failed 3"), std::string::npos) << log;
  }
}

// 10^6 samples at 1 Hz to 48 kHz would need 4.8e10 samples: refused before
// the output is touched, not truncated to a wrong 32-bit size.
TEST(ResampleTest, RefusesOutputBeyondThe32BitCount) {
  base::Audio<short> input;
  input.reset(1000000, 1, 1);
  base::Audio<short> output;
  output.reset(4, 8000, 1);
  // Keeping the address shows that the refusal came before any reallocation, which the size alone
  // would not prove.
  short* buffer = output.data;
  EXPECT_THROW(base::resample(input, 48000, output), base::CheckException);
  EXPECT_EQ(output.data, buffer);
  EXPECT_EQ(output.size, 4);
}

}  // namespace
