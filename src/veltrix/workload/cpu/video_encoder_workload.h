// Workload 701: AV1 encoding of a screen recording. Every iteration composes
// 75 frames of 1920x1080 in which a cursor moves over a fixed screenshot,
// converts each to I420 and encodes it into an IVF stream in memory.
#pragma once

#include <aom/aom_encoder.h>
#include <aom/aom_image.h>

#include <cstdint>
#include <memory>

#include "base/image/image.h"
#include "base/video/ivf_memory_file.h"
#include "veltrix/workload/cpu_workload.h"

namespace veltrix {

class VideoEncoderWorkload : public CPUWorkload {
 public:
  static constexpr int kFrameWidth = 1920;
  static constexpr int kFrameHeight = 1080;
  static constexpr int kFrames = 75;
  static constexpr size_t kStreamCapacity = 16777216;

  // Configures and opens the encoder (realtime usage, 6000 kbit/s, 1/15 s
  // frames, min(threads, 64) encoder threads), loads the screenshot and the
  // cursor and creates the stream. A screenshot smaller than 1920x1080
  // fails the check "screenshot_.width() >= kFrameWidth && ...".
  VideoEncoderWorkload(int section, const WorkloadOptions* options);
  // Logs the stream's fill level, then closes the encoder.
  ~VideoEncoderWorkload() override;

  int id() const override { return 701; }
  int unit() const override { return 12; }  // frames

  // Empties the stream and re-opens the encoder.
  void reset() override;
  // Composes, converts and encodes the 75 frames and drains the encoder.
  void worker() override;
  uint64_t work() const override { return static_cast<uint64_t>(frame_count_); }
  // True when the stream holds exactly 75 frames.
  bool validate() override;
  // "video-encoder-<seconds since the epoch>.ivf" in the current directory.
  void write_outputs() override;

  // The cursor's top-left corner in frame `index` of a width x height
  // screenshot.
  static void cursor_position(int index, int width, int height, int* x, int* y);

  const base::IVFMemoryFile& stream() const { return *ivf_; }

 private:
  void open_encoder();
  // Appends every pending frame packet to the stream; the packets fetched.
  int drain();

  int32_t frame_count_ = 0;
  base::Image<unsigned char> screenshot_;
  base::Image<unsigned char> cursor_;
  aom_image_t* image_ = nullptr;
  aom_enc_frame_flags_t encode_flags_ = 0;
  aom_codec_enc_cfg_t config_{};
  aom_codec_ctx_t codec_{};
  base::IVFStreamInfo ivf_header_;
  std::unique_ptr<base::IVFMemoryFile> ivf_;
};

}  // namespace veltrix
