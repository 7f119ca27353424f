// AssetManager::find_audio: the audio asset decoded by its extension.
#include <fmt/format.h>

#include <stdexcept>

#include "base/asset_manager.h"
#include "base/audio/mp3_codec.h"
#include "base/audio/opus_codec.h"
#include "base/audio/wav_codec.h"
#include "base/logging.h"

namespace base {

Audio<short> AssetManager::find_audio(const AssetPath& path) {
  // find() takes and releases the manager's lock; decoding runs outside it.
  const std::shared_ptr<Asset> asset = find(path);
  const std::string extension = path.extension();
  Audio<short> audio;
  if (extension == ".mp3") {
    MP3Codec::decode(asset->data, asset->length, audio);
  } else if (extension == ".opus") {
    OpusCodec::decode(asset->data, asset->length, audio);
  } else if (extension == ".wav") {
    WavCodec::decode(asset->data, asset->length, audio);
  } else {
    const std::string message = fmt::format("Unsupported audio format \"{}\"", extension);
    LOG(ERROR) << message;
    throw std::runtime_error(message);
  }
  return audio;
}

}  // namespace base
