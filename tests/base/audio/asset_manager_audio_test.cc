/*
 * Tests that the asset manager chooses an audio decoder from a path's extension and reports what
 * it cannot decode. The fixture makes a short tone, encodes it as WAV and Opus, adds an MP3 file
 * from the fixture directory, and packs them all into one archive. One test checks the decoded
 * rate, channels and size; the other checks the refusals, which are both thrown and logged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "../asset_test_support.h"
#include "audio_test_util.h"
#include "base/asset_manager.h"
#include "base/audio/opus_codec.h"
#include "base/audio/wav_codec.h"
#include "base/check_exception.h"
#include "base/memory.h"
#include "kvrx/raw_archive_writer.h"

namespace {

// The encoder allocates the buffer and hands it over through the reference parameters. The bytes
// are copied into the string before base::free releases them.
std::string encoded(void (*encoder)(const base::Audio<short>&, uint8_t*&, uint64_t&),
                    const base::Audio<short>& audio) {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  encoder(audio, bytes, length);
  std::string file(reinterpret_cast<const char*>(bytes), length);
  base::free(bytes);
  return file;
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(AUDIO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  // This check does not stop the test: a file that cannot be opened is reported by name and gives
  // an empty string.
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An archive whose root holds the given files.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& files) {
  kvrx::RawArchiveWriter w;
  const int32_t root = w.reserve();
  // The root has no parent, so both "." and ".." carry its own number.
  std::vector<kvrx::RawRecord> records{{root, "."}, {root, ".."}};
  for (const auto& [name, contents] : files) records.push_back({w.add_file(contents), name});
  w.set_directory(root, records);
  return w.finish();
}

class FindAudioTest : public base::testing_support::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    // 1600 frames at 16000 Hz last 0.1 seconds, and two channels make 3200 samples.
    const base::Audio<short> tone = audio_test::sine(16000, 1600, {440, 660});
    wav_ = encoded(base::WavCodec::encode, tone);
    // The entries tone.WAV, tone.ogg and tone hold valid WAV data, so only their extension can
    // cause a refusal. In broken.opus it is the other way round: the extension is accepted and the
    // contents are bad.
    put_archive("audio.kvrx", archive_of({
                                  {"tone.wav", wav_},
                                  {"tone.WAV", wav_},
                                  {"tone.opus", encoded(base::OpusCodec::encode, tone)},
                                  {"tone.mp3", fixture("sine_mono_44100.mp3")},
                                  {"tone.ogg", wav_},
                                  {"tone", wav_},
                                  {"broken.opus", "not an ogg stream"},
                              }));
    base::AssetManager::instance()->load_archive("audio.kvrx");
  }
  std::string wav_;
};

TEST_F(FindAudioTest, DecodesByExactExtension) {
  struct Case {
    const char* path;
    int rate;
    int channels;
    // Counts samples over all channels. The Opus tone comes back at 48000 Hz, so its 0.1 seconds
    // are 4800 frames, or 9600 samples in two channels.
    int size;
  } cases[] = {
      {"tone.wav", 16000, 2, 3200},
      {"/tone.opus", 48000, 2, 9600},
      {"tone.mp3", 44100, 1, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const base::Audio<short> audio = base::AssetManager::instance()->find_audio(base::AssetPath(c.path));
    EXPECT_EQ(audio.sample_rate, c.rate);
    EXPECT_EQ(audio.channels, c.channels);
    // Allows a difference of one frame, which is one sample per channel.
    EXPECT_NEAR(audio.size, c.size, c.channels);
  }
}

TEST_F(FindAudioTest, RefusesOtherExtensionsAndMissingAssets) {
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"tone.WAV", "Unsupported audio format \".WAV\""},
      {"tone.ogg", "Unsupported audio format \".ogg\""},
      {"tone", "Unsupported audio format \"\""},
      {"missing.wav", "Unable to find asset \"missing.wav\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ::testing::internal::CaptureStderr();
    try {
      base::AssetManager::instance()->find_audio(base::AssetPath(c.path));
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The text must reach stderr too, not just the exception.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
  }
  ::testing::internal::CaptureStderr();
  // The extension is accepted here, so the failure comes from a check while decoding and has
  // another exception type than the refusals above.
  EXPECT_THROW(base::AssetManager::instance()->find_audio(base::AssetPath("broken.opus")),
               base::CheckException);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
