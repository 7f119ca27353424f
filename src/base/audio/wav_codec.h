// WAV (RIFF, 16-bit PCM) encoding and decoding.
#pragma once

#include <cstdint>

#include "base/audio.h"

namespace base {

class WavCodec {
 public:
  // Writes `audio` as a RIFF/WAVE file: a 44-byte header (PCM, the audio's
  // channel count and sample rate, 16 bits) and its frames (size / channels,
  // none when there are no channels). `bytes` receives a block from
  // base::detail::alloc that the caller releases with base::free, `length`
  // its byte count. Audio the header cannot describe (data beyond the 32-bit
  // RIFF sizes, more than 32767 channels, a negative rate or channel count)
  // fails the check "false".
  static void encode(const Audio<short>& audio, uint8_t*& bytes, uint64_t& length);

  // Replaces `audio` with the file's samples, rate and channel count; the
  // buffer is reused when it already holds exactly that many samples. Input
  // that is not a PCM RIFF/WAVE file, or whose header has no channels, a
  // sample rate of 0 (or above 2^31 - 1), or 16-bit samples in blocks of
  // other than channels x 2 bytes, logs "drwav_init_memory() failed: <what
  // is wrong>" and leaves `audio` unchanged; a width other than 16 bits fails
  // the check "wav.bitsPerSample == 16". A data chunk longer than the input
  // yields the frames present.
  static void decode(const uint8_t* bytes, uint64_t length, Audio<short>& audio);
};

}  // namespace base
