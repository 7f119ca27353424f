#include "base/audio/opus_codec.h"

#include <opusenc.h>
#include <opusfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/check_exception.h"
#include "base/logging.h"
#include "base/memory.h"

namespace base {
namespace {

// libopusenc's user data for one encoding: the Ogg stream is collected here.
struct OpusOutputBuffer {
  uint8_t* data;
  uint32_t capacity;
  uint32_t written;
};

// Appends one page. The buffer is sized ahead from the raw PCM, which Opus
// output normally stays far below; a page that still does not fit (very low
// input rates, where the raw PCM is smaller than the encoded stream) grows
// the buffer instead of running past its end.
int encode_write(void* user_data, const unsigned char* ptr, opus_int32 len) {
  auto* out = static_cast<OpusOutputBuffer*>(user_data);
  if (len < 0) return 1;
  const uint64_t needed = uint64_t{out->written} + static_cast<uint64_t>(len);
  if (needed > out->capacity) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (needed > kMax) return 1;
    const uint64_t grown = std::min(std::max(needed, 2 * uint64_t{out->capacity}), kMax);
    void* moved = base::detail::realloc(out->data, static_cast<size_t>(grown));
    if (moved == nullptr) return 1;
    out->data = static_cast<uint8_t*>(moved);
    out->capacity = static_cast<uint32_t>(grown);
  }
  if (len > 0) std::memcpy(out->data + out->written, ptr, static_cast<size_t>(len));
  out->written = static_cast<uint32_t>(needed);
  return 0;
}

int encode_close(void* user_data) {
  auto* out = static_cast<OpusOutputBuffer*>(user_data);
  out->capacity = out->written;
  return 0;
}

struct CommentsDeleter {
  void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};
struct EncoderDeleter {
  void operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
};
struct FileDeleter {
  void operator()(OggOpusFile* file) const { op_free(file); }
};

}  // namespace

void OpusCodec::encode(const Audio<short>& audio, uint8_t*& bytes, uint64_t& length) {
  // The raw PCM's byte size, at least 64 KiB, so that encoding does not
  // normally reallocate.
  const uint32_t samples = static_cast<uint32_t>(audio.size);
  const uint32_t capacity = samples < 32769 ? 65536 : 2 * samples;
  length = capacity;
  bytes = static_cast<uint8_t*>(base::detail::alloc(capacity));
  OpusOutputBuffer out{bytes, capacity, 0};
  // On every failure the buffer goes, wherever encode_write has moved it.
  auto fail = [&] {
    base::free(out.data);
    bytes = nullptr;
    length = 0;
  };

  std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
  if (!comments) {
    fail();
    throw std::bad_alloc();
  }
  const OpusEncCallbacks callbacks{encode_write, encode_close};
  int error = OPE_OK;
  std::unique_ptr<OggOpusEnc, EncoderDeleter> encoder(ope_encoder_create_callbacks(
      &callbacks, &out, comments.get(), audio.sample_rate, audio.channels, 0, &error));
  if (!encoder) {
    fail();
    LOG(ERROR) << ope_strerror(error);
    BASE_CHECK(false);
  }

  // libopusenc reports a page that could not be stored; without this test a
  // truncated stream would be returned as a success.
  error = ope_encoder_write(encoder.get(), audio.data, audio.frames());
  if (error == OPE_OK) error = ope_encoder_drain(encoder.get());
  encoder.reset();
  comments.reset();
  if (error != OPE_OK) {
    fail();
    LOG(ERROR) << ope_strerror(error);
    BASE_CHECK(false);
  }
  bytes = out.data;
  length = out.written;
}

void OpusCodec::decode(const uint8_t* bytes, uint64_t length, Audio<short>& audio) {
  // opusfile returns no stream for input it cannot parse; nothing of it may
  // be used then.
  std::unique_ptr<OggOpusFile, FileDeleter> file(
      op_open_memory(bytes, static_cast<size_t>(length), nullptr));
  if (!file) BASE_CHECK(false);
  const int channels = op_channel_count(file.get(), -1);
  audio.reset(0, 48000, channels);

  // 120 ms at 48 kHz, the longest Opus packet.
  std::vector<opus_int16> scratch(static_cast<size_t>(channels) * 5760);
  const int scratch_samples = static_cast<int>(scratch.size());
  for (;;) {
    int link = 0;
    const int frames = op_read(file.get(), scratch.data(), scratch_samples, &link);
    if (frames < 1) break;
    // A chained stream may change its channel count between links; such
    // samples cannot be interleaved with the first link's, so decoding ends
    // there (as a stream that ends early would).
    if (op_channel_count(file.get(), link) != channels) break;
    audio.append(scratch.data(), frames * channels);
  }
}

}  // namespace base
