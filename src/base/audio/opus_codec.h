// Ogg Opus encoding and decoding of 16-bit PCM.
#pragma once

#include <cstdint>

#include "base/audio.h"

namespace base {

class OpusCodec {
 public:
  // Encodes `audio` (any sample rate and channel count the encoder accepts)
  // as an Ogg Opus file with the encoder's default settings. `bytes` receives
  // a block from base::detail::alloc that the caller releases with
  // base::free, `length` its exact byte count. An encoder that cannot be made
  // (for instance 0 channels or rate 0) logs the encoder's error text and
  // fails the check "false"; so does a failure while writing. On failure
  // nothing is left allocated and `bytes` is null.
  static void encode(const Audio<short>& audio, uint8_t*& bytes, uint64_t& length);

  // Replaces `audio` with the decoded stream at 48000 Hz with the stream's
  // channel count. Input that is not an Ogg Opus stream fails the check
  // "false" and leaves `audio` unchanged; a read error later in the stream
  // ends decoding with the samples read so far.
  static void decode(const uint8_t* bytes, uint64_t length, Audio<short>& audio);
};

}  // namespace base
