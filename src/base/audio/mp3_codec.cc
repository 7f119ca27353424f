#include "base/audio/mp3_codec.h"

#include <mpg123.h>

#include <algorithm>
#include <memory>

#include "base/check_exception.h"

namespace base {
namespace {

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

// Feeds the input to libmpg123 piece by piece, so a long file is never copied
// whole into the decoder's own buffers. Gapless decoding (libmpg123's
// default) stays on: encoder delay and padding recorded in the file are
// trimmed, so a file decodes to the frames that were encoded.
class Mp3Stream {
 public:
  Mp3Stream(const uint8_t* bytes, uint64_t length) : next_(bytes), left_(length) {}

  // Finds the first frame and its format; false when there is none.
  bool open() {
    int error = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &error));
    if (!handle_) return false;
    mpg123_handle* h = handle_.get();
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Whatever the file holds, deliver signed 16-bit samples.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
      mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h) != MPG123_OK) return false;
    for (;;) {
      int result = mpg123_getformat(h, &rate_, &channels_, &encoding_);
      if (result == MPG123_OK) return channels_ > 0 && rate_ > 0;
      if (result != MPG123_NEED_MORE || !feed()) return false;
    }
  }

  long rate() const { return rate_; }
  int channels() const { return channels_; }

  // Decodes into `buffer`; the sample count, 0 at the end of the stream, on
  // a decoding error, or when the format changes (the container has one).
  size_t read(short* buffer, size_t capacity_samples) {
    for (;;) {
      size_t done = 0;
      int result = mpg123_read(handle_.get(), buffer, capacity_samples * sizeof(short), &done);
      if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
        if (rate != rate_ || channels != channels_ || encoding != encoding_) return 0;
      }
      if (done > 0) return done / sizeof(short);
      if (result == MPG123_OK || result == MPG123_NEW_FORMAT) continue;
      if (result == MPG123_NEED_MORE && feed()) continue;
      return 0;
    }
  }

 private:
  bool feed() {
    if (left_ == 0) return false;
    constexpr uint64_t kChunk = 64 * 1024;
    size_t n = static_cast<size_t>(std::min(left_, kChunk));
    if (mpg123_feed(handle_.get(), next_, n) != MPG123_OK) return false;
    next_ += n;
    left_ -= n;
    return true;
  }

  std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
  const uint8_t* next_;
  uint64_t left_;
  long rate_ = 0;
  int channels_ = 0;
  int encoding_ = 0;
};

}  // namespace

void MP3Codec::decode(const uint8_t* bytes, uint64_t length, Audio<short>& audio) {
  Mp3Stream stream(bytes, length);
  if (!stream.open()) BASE_CHECK(false);
  audio.reset(0, static_cast<int32_t>(stream.rate()), stream.channels());

  // 4096 samples: a whole number of frames for one or two channels.
  constexpr size_t kChunkSamples = 4096;
  auto scratch = std::make_unique<short[]>(kChunkSamples);
  for (;;) {
    size_t samples = stream.read(scratch.get(), kChunkSamples);
    if (samples == 0) break;
    audio.append(scratch.get(), static_cast<int32_t>(samples));
  }
}

}  // namespace base
