// Workload 702: Opus encoding of speech. Initialisation decodes an MP3
// recording once per item; each timed iteration encodes every item into an
// Ogg Opus stream in memory, items in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "base/audio.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

class AudioEncoderWorkload : public TBBWorkload {
 public:
  // Loads nothing; initialize() decodes the input.
  AudioEncoderWorkload(int section, const WorkloadOptions* options);
  // Releases every encoded stream.
  ~AudioEncoderWorkload() override;

  int id() const override { return 702; }
  // Samples (28), although work() counts encoded bytes: the reference
  // values were measured that way.
  int unit() const override { return 28; }

  // Items: 1 in the single-core section; 4 (dataset 1) or 32 (dataset 2) in
  // the multi-core section. Any other dataset fails the check "false".
  void initialize() override;
  // Releases the streams of the previous iteration.
  void reset() override;
  // Encodes every item with the caller's floating-point settings.
  void worker() override;
  // The total bytes of the streams of the last iteration; 0 after reset().
  uint64_t work() const override;
  // "audio-encoder-<item>-<seconds since the epoch>.opus" in the current
  // directory, one per item; a file that cannot be created is skipped.
  void write_outputs() override;

  size_t item_count() const { return audio_.size(); }
  const std::vector<uint64_t>& encoded_sizes() const { return encoded_sizes_; }
  const uint8_t* encoded(size_t item) const { return encoded_[item]; }

 private:
  void release_streams();

  std::vector<base::Audio<short>> audio_;
  std::vector<uint8_t*> encoded_;
  std::vector<uint64_t> encoded_sizes_;
};

}  // namespace veltrix
