/*
 * Builds WAV files byte by byte in memory, so that each header field can be set wrongly on
 * purpose, and feeds them to the decoder; the encoder is checked against a literal file and by a
 * round trip. Input can fail in two ways. A file whose header cannot be used is logged and leaves
 * the caller's audio untouched without an exception, while a well-formed file of another sample
 * width throws a CheckException. A Format value describes the header, wav_file turns it into
 * bytes, and expect_refused covers the logged kind of failure.
 */
#include "base/audio/wav_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/logging.h"
#include "base/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first. The casts drop anything above, which lets put32
// pass its whole value for the lower half.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
// Writes four characters without a terminator, so the tag must have at least four.
void put_tag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// Describes the "fmt " chunk to write. The tests fill it by position, as in {1, 2, 8000, 16, true,
// 6}, so the order of the fields must not change.
struct Format {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  bool extensible = false;
  int align = -1;  // the block align; -1: channels x bytes per sample
};

// A RIFF/WAVE file: "fmt ", any extra chunks, then "data" holding `data`
// but claiming `claimed` bytes (the real size when 0).
Bytes wav_file(const Format& f, const Bytes& data, const std::vector<Bytes>& extra = {},
               uint32_t claimed = 0) {
  Bytes b;
  put_tag(b, "RIFF");
  put32(b, 0);  // patched below
  put_tag(b, "WAVE");
  put_tag(b, "fmt ");
  // The basic fields take 16 bytes; the extensible form adds a 2-byte extension length and the 22
  // bytes it announces, which makes 40.
  put32(b, f.extensible ? 40 : 16);
  // 0xFFFE marks the extensible form, in which the real format code moves into the sub-format GUID
  // written further down.
  put16(b, f.extensible ? 0xFFFE : f.tag);
  put16(b, f.channels);
  put32(b, f.rate);
  // Bits are rounded up to whole bytes: 24-bit stereo gives 2 * ((24 + 7) / 8) = 6. Only a
  // negative align asks for this value, so a test can write a block align of 0.
  const uint32_t align = f.align >= 0 ? f.align : f.channels * ((f.bits + 7) / 8);
  // The byte rate follows the align actually written, so a test that overrides the align changes
  // both fields together.
  put32(b, f.rate * align);
  put16(b, align);
  put16(b, f.bits);
  if (f.extensible) {
    put16(b, 22);
    // The extension starts with the valid bits per sample, here equal to the container width,
    // followed by a speaker mask of 0, which assigns no positions.
    put16(b, f.bits);
    put32(b, 0);
    put16(b, f.tag);  // sub-format GUID: the format code, then a fixed tail
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
  }
  // Extra chunks are copied as they are, so each must bring its own tag, size and pad byte.
  for (const Bytes& chunk : extra) b.insert(b.end(), chunk.begin(), chunk.end());
  put_tag(b, "data");
  put32(b, claimed != 0 ? claimed : static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  // The RIFF size leaves out its own tag and size field, 8 bytes in all. It is taken from the
  // bytes really present, even when the data chunk claims more.
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  return b;
}

Bytes samples16(const std::vector<short>& s) {
  Bytes b;
  for (short v : s) put16(b, static_cast<uint16_t>(v));
  return b;
}

// Decoding `file` logs "drwav_init_memory() failed" followed by `fault`
// and leaves the caller's audio as it was.
void expect_refused(const Bytes& file, const std::string& fault) {
  base::Audio<short> audio;
  audio.reset(3, 11025, 1);
  // The marker sample, the buffer address and the unusual rate together show whether a refused
  // decode touched the audio.
  audio.data[0] = 7;
  short* buffer = audio.data;
  ::testing::internal::CaptureStderr();
  base::WavCodec::decode(file.data(), file.size(), audio);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // An empty fault accepts the log line whatever follows it, for inputs where the reason is not
  // part of the test.
  EXPECT_NE(log.find("drwav_init_memory() failed" + (fault.empty() ? "" : ": " + fault)),
            std::string::npos)
      << log;
  EXPECT_EQ(audio.data, buffer);
  EXPECT_EQ(audio.size, 3);
  EXPECT_EQ(audio.sample_rate, 11025);
  EXPECT_EQ(audio.data[0], 7);
}

TEST(WavCodecTest, EncodeWritesPcmHeaderAndLittleEndianSamples) {
  base::Audio<short> audio;
  audio.reset(6, 16000, 2);
  const short samples[] = {1, -1, 0x1234, -32768, 32767, 0};
  std::memcpy(audio.data, samples, sizeof samples);

  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  base::WavCodec::encode(audio, bytes, length);
  const Bytes file(bytes, bytes + length);
  // The caller owns the encoder's buffer and releases it with base::free, so the bytes are copied
  // into the vector first.
  base::free(bytes);

  // Six samples make 12 data bytes after a 44-byte header, 56 bytes in all, so the RIFF size is 56
  // - 8 = 48. The byte rate is 16000 frames * 4 bytes = 64000.
  const Bytes expected = {
      'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 16, 0, 0, 0,
      1, 0,                    // PCM
      2, 0,                    // channels
      0x80, 0x3E, 0, 0,        // 16000 Hz
      0x00, 0xFA, 0, 0,        // 64000 bytes per second
      4, 0,                    // block align
      16, 0,                   // bits per sample
      'd', 'a', 't', 'a', 12, 0, 0, 0,
      0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00};
  EXPECT_EQ(file, expected);
}

TEST(WavCodecTest, EncodedFileDecodesToTheSameAudio) {
  base::Audio<short> audio;
  audio.reset(1001 * 3, 44100, 3);
  // The cast wraps large values, so the samples sweep both signs: i = 1426 gives 32762, and i =
  // 1427 gives 32799, stored as -32737.
  for (int i = 0; i < audio.size; ++i) audio.data[i] = static_cast<short>(i * 37 - 20000);
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  base::WavCodec::encode(audio, bytes, length);
  base::Audio<short> decoded;
  base::WavCodec::decode(bytes, length, decoded);
  base::free(bytes);
  // ASSERT, because the memcmp below reads audio.size samples from both buffers.
  ASSERT_EQ(decoded.size, audio.size);
  EXPECT_EQ(decoded.sample_rate, 44100);
  EXPECT_EQ(decoded.channels, 3);
  EXPECT_EQ(std::memcmp(decoded.data, audio.data, audio.size * sizeof(short)), 0);
}

TEST(WavCodecTest, Decodes16BitLayouts) {
  // Six samples divide into 6 mono or 3 stereo frames but only one and a half frames of 4
  // channels; in that case the last two samples must be dropped.
  const Bytes five = samples16({100, -200, 300, -400, 500, -600});
  Bytes list_chunk;  // an odd-sized chunk before the data, padded to a word
  put_tag(list_chunk, "LIST");
  // The chunk size does not count the pad byte. A reader that skipped just 3 bytes would look for
  // the "data" tag one byte too early.
  put32(list_chunk, 3);
  list_chunk.insert(list_chunk.end(), {'a', 'b', 'c', 0});
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    int rate;
    std::vector<short> samples;
  } cases[] = {
      {"mono", wav_file({1, 1, 8000, 16}, five), 1, 8000, {100, -200, 300, -400, 500, -600}},
      {"stereo", wav_file({1, 2, 48000, 16}, five), 2, 48000, {100, -200, 300, -400, 500, -600}},
      {"partial last frame", wav_file({1, 4, 48000, 16}, five), 4, 48000, {100, -200, 300, -400}},
      {"chunk before data", wav_file({1, 2, 22050, 16}, five, {list_chunk}), 2, 22050,
       {100, -200, 300, -400, 500, -600}},
      {"extensible", wav_file({1, 2, 32000, 16, true}, five), 2, 32000,
       {100, -200, 300, -400, 500, -600}},
      // Streaming writers leave the data size open; only present frames count.
      {"data size beyond input", wav_file({1, 2, 16000, 16}, five, {}, 0xFFFFFFF0u), 2, 16000,
       {100, -200, 300, -400, 500, -600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Audio<short> audio;
    base::WavCodec::decode(c.file.data(), c.file.size(), audio);
    EXPECT_EQ(audio.channels, c.channels);
    EXPECT_EQ(audio.sample_rate, c.rate);
    ASSERT_EQ(audio.size, static_cast<int>(c.samples.size()));
    EXPECT_EQ(std::vector<short>(audio.data, audio.data + audio.size), c.samples);
  }
}

TEST(WavCodecTest, DecodingReusesABufferOfTheSameSize) {
  const Bytes file = wav_file({1, 2, 16000, 16}, samples16({1, 2, 3, 4}));
  base::Audio<short> audio;
  // The file also holds 4 samples. Reuse depends on that count alone, so the buffer must survive
  // although rate and channels change.
  audio.reset(4, 8000, 1);
  short* buffer = audio.data;
  base::WavCodec::decode(file.data(), file.size(), audio);
  EXPECT_EQ(audio.data, buffer);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.data[3], 4);

  audio.reset(10, 8000, 1);  // other size: dropped and replaced
  base::WavCodec::decode(file.data(), file.size(), audio);
  EXPECT_EQ(audio.size, 4);
  EXPECT_EQ(audio.capacity, 4);
}

TEST(WavCodecTest, RejectsWidthsOtherThan16Bits) {
  struct Case {
    const char* name;
    Format format;
  } cases[] = {
      {"24-bit PCM", {1, 2, 48000, 24}},
      {"8-bit PCM", {1, 1, 8000, 8}},
      {"32-bit float", {3, 1, 48000, 32}},
      {"24-bit extensible", {1, 2, 48000, 24, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 48 bytes are whole frames in each layout, for example 8 frames of 24-bit stereo at 6 bytes,
    // so only the width can be at fault.
    const Bytes file = wav_file(c.format, Bytes(48, 0));
    base::Audio<short> audio;
    try {
      base::WavCodec::decode(file.data(), file.size(), audio);
      ADD_FAILURE() << "no exception";
    } catch (const base::CheckException& e) {
      // The message starts with a path and line number, so the test searches for the condition
      // instead of comparing the whole text.
      EXPECT_NE(std::string(e.what()).find(" wav.bitsPerSample == 16 check failed"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(WavCodecTest, NonWavInputIsLoggedAndLeavesAudioUnchanged) {
  Bytes not_wave = wav_file({1, 1, 8000, 16}, Bytes(8, 0));
  // Offset 8 is the form type, just after "RIFF" and the size; the rest of the file stays valid.
  std::memcpy(not_wave.data() + 8, "AVI ", 4);
  Bytes data_first;  // "data" before "fmt "
  put_tag(data_first, "RIFF");
  // 12 bytes follow the size field: "WAVE" and the 8-byte header of an empty data chunk.
  put32(data_first, 12);
  put_tag(data_first, "WAVE");
  put_tag(data_first, "data");
  put32(data_first, 0);
  Bytes cut_short = wav_file({1, 1, 8000, 16}, Bytes(8, 0));
  // The contents of "fmt " start at byte 20, so 10 of their 16 bytes remain.
  cut_short.resize(30);  // inside the "fmt " chunk
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"text", text},
      {"RIFF but not WAVE", not_wave},
      {"data before fmt", data_first},
      {"no channels", wav_file({1, 0, 8000, 16}, Bytes(8, 0))},
      {"unknown format", wav_file({0x55, 1, 8000, 16}, Bytes(8, 0))},
      {"header cut short", cut_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.file, "");
  }
}

// Header fields that 16-bit reading cannot use are refused the same way, the
// log naming the field.
TEST(WavCodecTest, RefusesUnusableHeaderFields) {
  const Bytes data = samples16({1, 2, 3, 4});
  struct Case {
    const char* name;
    Format format;
    // Text expected after the general message. The samples stay 16 bits wide in each case, so the
    // expected align is channels * 2: stereo files claiming 2 or 6 must both be told 4.
    const char* fault;
  } cases[] = {
      {"sample rate 0", {1, 2, 0, 16}, "sample rate 0"},
      {"no channels", {1, 0, 8000, 16}, "channel count 0"},
      {"no channels, extensible", {1, 0, 8000, 16, true}, "channel count 0"},
      {"block align 0", {1, 1, 8000, 16, false, 0}, "block align 0, expected 2"},
      {"block align of 8-bit samples", {1, 2, 8000, 16, false, 2}, "block align 2, expected 4"},
      {"block align of 24-bit samples", {1, 2, 8000, 16, true, 6}, "block align 6, expected 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(wav_file(c.format, data), c.fault);
  }
}

}  // namespace
