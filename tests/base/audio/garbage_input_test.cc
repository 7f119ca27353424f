// Every decoder fed bytes that are not (or no longer) its format: a clean
// refusal or a partial decode, never a read outside the input (run under
// AddressSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "base/audio/mp3_codec.h"
#include "base/audio/opus_codec.h"
#include "base/audio/wav_codec.h"
#include "base/check_exception.h"
#include "base/memory.h"

namespace {

using audio_test::Decoder;

std::vector<uint8_t> encoded(void (*encoder)(const base::Audio<short>&, uint8_t*&, uint64_t&)) {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  encoder(audio_test::sine(48000, 9600, {440, 550}), bytes, length);
  std::vector<uint8_t> file(bytes, bytes + length);
  base::free(bytes);
  return file;
}

TEST(AudioDecodersTest, GarbageIsRefusedOrDecodedPartlyWithoutFault) {
  std::mt19937 random(1234);
  std::vector<uint8_t> noise(16384);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> opus = encoded(base::OpusCodec::encode);
  const std::vector<uint8_t> wav = encoded(base::WavCodec::encode);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"noise", noise},
      {"single byte", {0xFF}},
      {"MP3 sync words", std::vector<uint8_t>(4096, 0xFF)},
  };
  // Valid streams cut at awkward places and with their middle scrambled.
  for (const auto& [name, file] : {std::pair{"opus", opus}, std::pair{"wav", wav}}) {
    for (size_t cut : {size_t{4}, size_t{27}, size_t{43}, size_t{100}, file.size() / 2, file.size() - 1})
      inputs.push_back({std::string(name) + " cut at " + std::to_string(cut),
                        std::vector<uint8_t>(file.begin(), file.begin() + cut)});
    std::vector<uint8_t> scrambled = file;
    for (size_t i = 60; i < scrambled.size(); i += 7) scrambled[i] ^= static_cast<uint8_t>(random());
    inputs.push_back({std::string(name) + " scrambled", scrambled});
  }

  const std::pair<const char*, Decoder> decoders[] = {
      {"MP3", base::MP3Codec::decode},
      {"Opus", base::OpusCodec::decode},
      {"WAV", base::WavCodec::decode},
  };
  ::testing::internal::CaptureStderr();  // the refusals log
  for (const auto& [decoder_name, decode] : decoders) {
    for (const auto& [input_name, bytes] : inputs) {
      SCOPED_TRACE(std::string(decoder_name) + " on " + input_name);
      base::Audio<short> audio;
      try {
        // A copy of exactly the input's size, so reading past it is caught.
        std::vector<uint8_t> exact(bytes);
        decode(exact.data(), exact.size(), audio);
      } catch (const base::CheckException&) {
      }
      EXPECT_LE(audio.size, audio.capacity);
      if (audio.channels > 0) {
        EXPECT_EQ(audio.size % audio.channels, 0);
      }
    }
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
