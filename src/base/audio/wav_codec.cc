#include "base/audio/wav_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/check_exception.h"
#include "base/logging.h"
#include "base/memory.h"

namespace base {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatALaw = 6;
constexpr uint16_t kFormatMuLaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint8_t* write16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}
uint8_t* write32(uint8_t* p, uint32_t v) {
  write16(p, v);
  write16(p + 2, v >> 16);
  return p + 4;
}
uint8_t* write_tag(uint8_t* p, const char* tag) {
  std::memcpy(p, tag, 4);
  return p + 4;
}

// What the reader learns from a RIFF/WAVE file. The field names are those
// the check messages print.
struct WavInfo {
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint64_t totalPCMFrameCount = 0;
  const uint8_t* samples = nullptr;  // the data chunk's first byte
};

// Walks the chunks of a RIFF/WAVE file (word-aligned) up to the data chunk,
// which must follow "fmt ". Accepts the formats whose width the caller then
// judges (PCM of any width; float, A-law and mu-law, which are never 16-bit),
// plainly or as WAVE_FORMAT_EXTENSIBLE. A data chunk that claims more bytes
// than the input holds is cut to the bytes present. Returns what is wrong with
// the file, empty when nothing is.
std::string parse_wav(const uint8_t* bytes, uint64_t length, WavInfo& wav) {
  if (bytes == nullptr || length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
      std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return "not a RIFF/WAVE file";
  bool have_format = false;
  uint64_t offset = 12;
  while (length - offset >= 8) {
    const uint8_t* chunk = bytes + offset;
    const uint64_t size = read32(chunk + 4);
    const uint64_t body = offset + 8;
    const uint64_t present = length - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || present < 16) return "fmt chunk cut short";
      const uint8_t* f = bytes + body;
      uint16_t format = read16(f);
      wav.channels = read16(f + 2);
      wav.sampleRate = read32(f + 4);
      const uint16_t block_align = read16(f + 12);
      wav.bitsPerSample = read16(f + 14);
      if (format == kFormatExtensible) {
        // The sub-format GUID starts with the plain format code.
        if (size < 40 || present < 40) return "fmt chunk cut short";
        format = read16(f + 24);
      }
      const bool known = format == kFormatPcm || format == kFormatFloat ||
                         format == kFormatALaw || format == kFormatMuLaw;
      if (!known || (format != kFormatPcm && wav.bitsPerSample == 16))
        return fmt::format("format tag {} is not PCM", format);
      if (wav.channels == 0) return "channel count 0";
      if (wav.bitsPerSample == 0) return "bits per sample 0";
      if (wav.sampleRate == 0 ||
          wav.sampleRate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return fmt::format("sample rate {}", wav.sampleRate);
      // Frames are read as channels x 2 bytes; another block size would
      // shift every frame after the first.
      if (wav.bitsPerSample == 16 && block_align != wav.channels * 2)
        return fmt::format("block align {}, expected {} (channels x 2 bytes)", block_align,
                           wav.channels * 2);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return "data chunk before the fmt chunk";
      const uint64_t frame_bytes = uint64_t{wav.channels} * ((wav.bitsPerSample + 7) / 8);
      wav.totalPCMFrameCount = std::min(size, present) / frame_bytes;
      wav.samples = bytes + body;
      return {};
    }
    offset = body + size + (size & 1);
    if (offset > length) break;
  }
  return "no data chunk";
}

}  // namespace

void WavCodec::encode(const Audio<short>& audio, uint8_t*& bytes, uint64_t& length) {
  const uint64_t channels = audio.channels < 0 ? 0 : static_cast<uint64_t>(audio.channels);
  const uint64_t frames = audio.frames() < 0 ? 0 : static_cast<uint64_t>(audio.frames());
  const uint64_t data_bytes = frames * channels * 2;
  const uint64_t block_align = channels * 2;
  const uint64_t byte_rate = uint64_t(audio.sample_rate < 0 ? 0 : audio.sample_rate) * block_align;
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  // The header's fields are 16 and 32 bits wide; audio they cannot describe
  // is refused rather than written with wrapped sizes.
  if (audio.channels < 0 || audio.sample_rate < 0 || block_align > 0xFFFF ||
      byte_rate > kMax32 || 36 + data_bytes > kMax32) {
    BASE_CHECK(false);
  }

  length = 44 + data_bytes;
  bytes = static_cast<uint8_t*>(base::detail::alloc(static_cast<size_t>(length)));
  uint8_t* p = bytes;
  p = write_tag(p, "RIFF");
  p = write32(p, static_cast<uint32_t>(36 + data_bytes));
  p = write_tag(p, "WAVE");
  p = write_tag(p, "fmt ");
  p = write32(p, 16);
  p = write16(p, kFormatPcm);
  p = write16(p, static_cast<uint32_t>(channels));
  p = write32(p, static_cast<uint32_t>(audio.sample_rate));
  p = write32(p, static_cast<uint32_t>(byte_rate));
  p = write16(p, static_cast<uint32_t>(block_align));
  p = write16(p, 16);
  p = write_tag(p, "data");
  p = write32(p, static_cast<uint32_t>(data_bytes));
  for (uint64_t i = 0; i < frames * channels; ++i)
    p = write16(p, static_cast<uint16_t>(audio.data[i]));
}

void WavCodec::decode(const uint8_t* bytes, uint64_t length, Audio<short>& audio) {
  WavInfo wav;
  if (const std::string fault = parse_wav(bytes, length, wav); !fault.empty()) {
    LOG(ERROR) << "drwav_init_memory() failed: " << fault;
    return;
  }
  BASE_CHECK(wav.bitsPerSample == 16);
  // Frames times channels in 64 bits: the container counts samples in 32.
  const uint64_t samples = wav.totalPCMFrameCount * wav.channels;
  BASE_CHECK(samples <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
  audio.reset(static_cast<int32_t>(samples), static_cast<int32_t>(wav.sampleRate),
              static_cast<int32_t>(wav.channels));
  for (uint64_t i = 0; i < samples; ++i)
    audio.data[i] = static_cast<short>(read16(wav.samples + 2 * i));
}

}  // namespace base
