// MP3 decoding into 16-bit PCM.
#pragma once

#include <cstdint>

#include "base/audio.h"

namespace base {

class MP3Codec {
 public:
  // Replaces `audio` with the decoded stream: interleaved 16-bit samples at
  // the stream's sample rate and channel count, every frame the decoder
  // delivers (encoder delay and padding removed when the file records them).
  // Input in which no MP3 frame can be found fails the check "false"
  // (base::CheckException) and leaves `audio` unchanged; a stream that ends
  // early yields fewer samples.
  static void decode(const uint8_t* bytes, uint64_t length, Audio<short>& audio);
};

}  // namespace base
