// WAV (RIFF PCM) files decoded into 16-bit PCM.
#include "base/audio.h"
#include "base/audio/wav_codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Audio<short> audio;
  fuzz::refusing([&] {
    base::WavCodec::decode(data, size, audio);
    fuzz::check_buffer(audio);
  });
  return 0;
}
