/*
 * Decodes MP3 fixtures and judges the result by format, sample count and correlation with freshly
 * generated sines, because lossy output cannot be expected to match its source sample for sample.
 * Damaged input takes two paths: bytes without a usable frame must be refused with the caller's
 * audio left as it was, while a stream cut in half must still give the frames that survive. The
 * refusal cases go through a shared helper that is handed the decode function itself.
 */
#include "base/audio/mp3_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "audio_test_util.h"

namespace {

std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(AUDIO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  // EXPECT rather than ASSERT, which needs a void function: a file that cannot be opened is
  // reported by name and the function still returns, with an empty vector.
  EXPECT_TRUE(in) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fixtures (tests/data/audio/make_mp3_fixtures.sh) are 22050 frames of
// sines at 44100 Hz: 440 Hz in mono; 440 Hz left and 660 Hz right in stereo.
TEST(MP3CodecTest, DecodesMonoAndStereoFixtures) {
  struct Case {
    const char* file;
    std::vector<double> freqs;
  } cases[] = {
      {"sine_mono_44100.mp3", {440}},
      {"sine_stereo_44100.mp3", {440, 660}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = read_fixture(c.file);
    base::Audio<short> audio;
    audio.reset(5, 8000, 1);  // held samples are dropped
    base::MP3Codec::decode(bytes.data(), bytes.size(), audio);
    const int channels = static_cast<int>(c.freqs.size());
    EXPECT_EQ(audio.channels, channels);
    EXPECT_EQ(audio.sample_rate, 44100);
    // Gapless decoding removes the encoder's delay and padding.
    EXPECT_EQ(audio.size, 22050 * channels);
    // Decoding must leave no spare room behind the samples.
    EXPECT_EQ(audio.capacity, audio.size);
    const base::Audio<short> original = audio_test::sine(44100, 22050, c.freqs);
    for (int ch = 0; ch < channels; ++ch)
      EXPECT_GT(audio_test::best_correlation(original, audio, ch, 0), 0.98) << "channel " << ch;
  }
}

TEST(MP3CodecTest, RejectsInputWithoutFramesAndKeepsAudio) {
  const std::vector<uint8_t> stereo = read_fixture("sine_stereo_44100.mp3");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"zeros", std::vector<uint8_t>(4096, 0)},
      {"text", std::vector<uint8_t>(300, 'a')},
      {"first 40 bytes of an MP3", std::vector<uint8_t>(stereo.begin(), stereo.begin() + 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio_test::expect_refused_keeping_audio(base::MP3Codec::decode, "src/base/audio/mp3_codec.cc", c.bytes);
  }
}

TEST(MP3CodecTest, TruncatedStreamYieldsFewerFrames) {
  const std::vector<uint8_t> stereo = read_fixture("sine_stereo_44100.mp3");
  base::Audio<short> audio;
  base::MP3Codec::decode(stereo.data(), stereo.size() / 2, audio);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_GT(audio.size, 0);
  EXPECT_LT(audio.size, 22050 * 2);
  // size counts the samples of both channels together, so an odd value would mean a stereo frame
  // with one side missing.
  EXPECT_EQ(audio.size % 2, 0);
}

}  // namespace
