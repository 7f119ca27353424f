#include "base/audio/opus_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "base/check_exception.h"
#include "base/memory.h"

namespace {

std::vector<uint8_t> encode(const base::Audio<short>& audio) {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  base::OpusCodec::encode(audio, bytes, length);
  std::vector<uint8_t> file(bytes, bytes + length);
  base::free(bytes);
  return file;
}

// Walks the Ogg pages; the byte count they cover, or 0 when a page is cut
// short or the last page is not marked end-of-stream.
uint64_t ogg_stream_length(const std::vector<uint8_t>& file) {
  uint64_t offset = 0;
  bool ended = false;
  while (offset + 27 <= file.size()) {
    const uint8_t* page = file.data() + offset;
    if (std::memcmp(page, "OggS", 4) != 0) return 0;
    const uint64_t segments = page[26];
    if (offset + 27 + segments > file.size()) return 0;
    uint64_t body = 0;
    for (uint64_t i = 0; i < segments; ++i) body += page[27 + i];
    ended = (page[5] & 0x04) != 0;
    offset += 27 + segments + body;
  }
  return ended && offset == file.size() ? offset : 0;
}

TEST(OpusCodecTest, RoundTripKeepsLengthAndSignal) {
  struct Case {
    const char* name;
    int rate;
    int frames;
    std::vector<double> freqs;
  } cases[] = {
      {"mono 48 kHz, 1000 samples", 48000, 1000, {440}},
      {"mono 48 kHz, 1 s", 48000, 48000, {440}},
      {"stereo 48 kHz", 48000, 24000, {440, 660}},
      {"mono 16 kHz", 16000, 16000, {300}},
      {"stereo 44.1 kHz, 40000 samples", 44100, 20000, {440, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Audio<short> input = audio_test::sine(c.rate, c.frames, c.freqs);
    const std::vector<uint8_t> file = encode(input);
    EXPECT_EQ(ogg_stream_length(file), file.size());

    base::Audio<short> decoded;
    decoded.reset(3, 8000, 1);  // held samples are dropped
    base::OpusCodec::decode(file.data(), file.size(), decoded);
    EXPECT_EQ(decoded.sample_rate, 48000);
    EXPECT_EQ(decoded.channels, input.channels);
    // The stream's granule positions trim the encoder's delay and padding.
    const int64_t expected_frames = int64_t{c.frames} * 48000 / c.rate;
    EXPECT_NEAR(decoded.frames(), expected_frames, 1);
    if (c.rate == 48000) {
      for (int ch = 0; ch < input.channels; ++ch)
        EXPECT_GT(audio_test::best_correlation(input, decoded, ch, 2), 0.9) << "channel " << ch;
    }
  }
}

// The output buffer is sized from the raw PCM; at a very low input rate the
// encoded stream is many times larger, so it must grow instead of overflow.
TEST(OpusCodecTest, OutputLargerThanRawPcmGrowsTheBuffer) {
  const base::Audio<short> input = audio_test::sine(100, 2000, {7});
  const std::vector<uint8_t> file = encode(input);
  EXPECT_GT(file.size(), 65536u) << file.size();
  EXPECT_EQ(ogg_stream_length(file), file.size());
  base::Audio<short> decoded;
  base::OpusCodec::decode(file.data(), file.size(), decoded);
  EXPECT_NEAR(decoded.frames(), 2000 * 480, 1);
}

TEST(OpusCodecTest, EncoderThatCannotBeMadeFailsTheCheck) {
  struct Case {
    const char* name;
    int rate;
    int channels;
  } cases[] = {{"no channels", 48000, 0}, {"rate 0", 0, 1}, {"300 channels", 48000, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Audio<short> audio;
    audio.reset(600, c.rate, c.channels);
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    ::testing::internal::CaptureStderr();
    try {
      base::OpusCodec::encode(audio, bytes, length);
      ADD_FAILURE() << "no exception";
    } catch (const base::CheckException& e) {
      audio_test::expect_check_from(e, "src/base/audio/opus_codec.cc");
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("invalid argument"), std::string::npos) << log;
    EXPECT_EQ(bytes, nullptr);
  }
}

// A chained stream whose second link has fewer channels than the first: its
// mono samples would otherwise be appended as if they were stereo frames.
TEST(OpusCodecTest, ChainedStreamEndsWhereTheChannelCountChanges) {
  const base::Audio<short> stereo = audio_test::sine(48000, 9600, {440, 660});
  const base::Audio<short> mono = audio_test::sine(48000, 48000, {440});
  std::vector<uint8_t> chained = encode(stereo);
  const std::vector<uint8_t> second = encode(mono);
  chained.insert(chained.end(), second.begin(), second.end());
  base::Audio<short> decoded;
  base::OpusCodec::decode(chained.data(), chained.size(), decoded);
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_NEAR(decoded.frames(), 9600, 1);
}

TEST(OpusCodecTest, RejectsInputThatIsNotOggOpus) {
  const std::vector<uint8_t> valid = encode(audio_test::sine(48000, 4800, {440}));
  std::vector<uint8_t> vorbis_like(valid.begin(), valid.begin() + 200);
  std::memcpy(vorbis_like.data() + 28, "Vorbis__", 8);  // the head packet's magic
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"zeros", std::vector<uint8_t>(4096, 0)},
      {"text", std::vector<uint8_t>(300, 'a')},
      {"first 20 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 20)},
      {"not an Opus head", vorbis_like},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio_test::expect_refused_keeping_audio(base::OpusCodec::decode, "src/base/audio/opus_codec.cc", c.bytes);
  }
}

}  // namespace
