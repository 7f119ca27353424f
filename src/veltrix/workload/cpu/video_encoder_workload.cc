/*
 * Draws a moving cursor over a still picture, converts the result to I420 and feeds it to a libaom
 * AV1 encoder whose packets are collected in an in-memory IVF stream. The constructor opens the
 * encoder and allocates the picture and the stream; these persist between iterations. Because
 * encoding ends with a flush, reset has to run before the worker is used again, so that the
 * encoder, the stream and the frame counter all start afresh. The counter doubles as the
 * presentation time, while validation looks at what actually reached the stream.
 */
#include "veltrix/workload/cpu/video_encoder_workload.h"

#include <aom/aomcx.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/image/composite.h"
#include "base/image/image_operation.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

constexpr int kImageAlignment = 256;
constexpr char kScreenshotPath[] = "/workload/cpu/video-encoder/screenshot.png";
constexpr char kCursorPath[] = "/workload/cpu/video-encoder/cursor.png";

}  // namespace

VideoEncoderWorkload::VideoEncoderWorkload(int section, const WorkloadOptions* options)
    : CPUWorkload(section, options) {
  aom_codec_iface_t* encoder = aom_codec_av1_cx();
  VELTRIX_CHECK(encoder != nullptr);
  // Fills the whole structure with defaults, so the overrides must follow it. The result stays in
  // config_ because open_encoder initialises from it again.
  aom_codec_err_t error_code = aom_codec_enc_config_default(encoder, &config_, AOM_USAGE_REALTIME);
  VELTRIX_CHECK(error_code == aom_codec_err_t::AOM_CODEC_OK);
  config_.g_error_resilient = 0;
  config_.g_w = kFrameWidth;
  config_.g_h = kFrameHeight;
  config_.rc_target_bitrate = 6000;
  // One tick is 1/15 s. Frames are submitted one tick apart, so 75 of them span 5 seconds.
  config_.g_timebase.num = 1;
  config_.g_timebase.den = 15;
  config_.g_threads = static_cast<unsigned int>(std::min(threads(), 64));
  error_code = aom_codec_enc_init(&codec_, encoder, &config_, 0);
  VELTRIX_CHECK(error_code == aom_codec_err_t::AOM_CODEC_OK);
  error_code = aom_codec_set_option(&codec_, "cpu-used", "0");
  // A failed check throws, and the destructor does not run for an object whose constructor threw,
  // so the context is closed by hand first.
  if (error_code != AOM_CODEC_OK) aom_codec_destroy(&codec_);
  VELTRIX_CHECK(error_code == aom_codec_err_t::AOM_CODEC_OK);

  try {
    cursor_ = asset_manager_->find_image(base::AssetPath(kCursorPath), base::kImageFormatBGRA,
                                         kImageAlignment);
    screenshot_ = asset_manager_->find_image(base::AssetPath(kScreenshotPath),
                                             base::kImageFormatBGRA, kImageAlignment);
    // The conversion reads a whole frame from the composed screenshot.
    VELTRIX_CHECK(screenshot_.width() >= kFrameWidth && screenshot_.height() >= kFrameHeight);
  } catch (...) {
    // The same holds here: without this call, a failed asset load or size check would leak the
    // open encoder.
    aom_codec_destroy(&codec_);
    throw;
  }

  // A single I420 picture is overwritten for each frame and freed in the destructor.
  image_ = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, kFrameWidth, kFrameHeight, 1);
  ivf_header_.fourcc[0] = 'A';
  ivf_header_.fourcc[1] = 'V';
  ivf_header_.fourcc[2] = '0';
  ivf_header_.fourcc[3] = '1';
  ivf_header_.width = kFrameWidth;
  ivf_header_.height = kFrameHeight;
  // 15 over 1 mirrors the encoder's 1/15 s time base, so packet times can be stored without
  // conversion.
  ivf_header_.rate = 15;
  ivf_header_.scale = 1;
  ivf_ = std::make_unique<base::IVFMemoryFile>(ivf_header_, kStreamCapacity);
}

VideoEncoderWorkload::~VideoEncoderWorkload() {
  LOG(INFO) << fmt::format("{} KB allocated, {} KB used", ivf_->capacity() / 1024,
                           ivf_->size() / 1024);
  aom_img_free(image_);
  aom_codec_destroy(&codec_);
}

// Expects codec_ to be closed, as initialising over an open context would leak it.
void VideoEncoderWorkload::open_encoder() {
  aom_codec_iface_t* encoder = aom_codec_av1_cx();
  VELTRIX_CHECK(encoder != nullptr);
  int error_code = aom_codec_enc_init(&codec_, encoder, &config_, 0);
  VELTRIX_CHECK(error_code == 0);
}

void VideoEncoderWorkload::reset() {
  // Presentation times are taken from this counter, so they restart at 0 along with the new
  // encoder.
  frame_count_ = 0;
  ivf_->reset();
  int error_code = aom_codec_destroy(&codec_);
  VELTRIX_CHECK(error_code == 0);
  open_encoder();
}

void VideoEncoderWorkload::cursor_position(int index, int width, int height, int* x, int* y) {
  // The path runs from one third towards two thirds of each dimension, linearly in x and with the
  // cube of time in y. For 1920x1080, frame 15 has u = 0.2, giving x = 640 + 128 = 768 and y = 360
  // + 0.008 * 360 = 362.88, cut to 362. Since u stops at 74/75, the end point is not reached.
  const int x0 = width / 3, y0 = height / 3, x1 = 2 * width / 3, y1 = 2 * height / 3;
  const float dx = static_cast<float>(x1 - x0), dy = static_cast<float>(y1 - y0);
  const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
  const float u = static_cast<float>(index) / static_cast<float>(kFrames);
  *x = static_cast<int>(std::fmaf(u, dx, fx0));
  *y = static_cast<int>(std::fmaf((u * u) * u, dy, fy0));
}

int VideoEncoderWorkload::drain() {
  int packets = 0;
  aom_codec_iter_t iterator = nullptr;
  while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_, &iterator)) {
    // Packets of other kinds are counted though not stored, because the flush loop in worker must
    // go on while the encoder still returns something.
    ++packets;
    if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    ivf_->write_frame(packet->data.frame.buf, static_cast<uint32_t>(packet->data.frame.sz),
                      static_cast<uint64_t>(packet->data.frame.pts));
  }
  return packets;
}

void VideoEncoderWorkload::worker() {
  const int width = screenshot_.width(), height = screenshot_.height();
  const int cursor_width = cursor_.width(), cursor_height = cursor_.height();
  base::Image<unsigned char> frame(screenshot_);

  int px = 0, py = 0;
  for (int i = 0; i < kFrames; ++i) {
    // Erases the previous cursor by copying back just the patch it covered. This must happen
    // before cursor_position overwrites px and py; the first frame has nothing to erase.
    if (i > 0) {
      base::Rect under{px, py, cursor_width, cursor_height};
      base::composite(frame, screenshot_, &under, px, py);
    }
    cursor_position(i, width, height, &px, &py);
    base::Rect at{px, py, cursor_width, cursor_height};
    base::composite(frame, cursor_, &at, 0, 0);

    // The name ARGB in libyuv refers to a little-endian word, so the bytes in memory are B, G, R,
    // A, as the images were loaded. A larger screenshot is cropped to its top-left 1920x1080.
    int result = libyuv::ARGBToI420(frame.data(), frame.stride(), image_->planes[AOM_PLANE_Y],
                                    image_->stride[AOM_PLANE_Y], image_->planes[AOM_PLANE_U],
                                    image_->stride[AOM_PLANE_U], image_->planes[AOM_PLANE_V],
                                    image_->stride[AOM_PLANE_V], kFrameWidth, kFrameHeight);
    VELTRIX_CHECK(result == 0);
    aom_codec_encode(&codec_, image_, frame_count_, 1, encode_flags_);
    // Packets are fetched before the next encode call, which may invalidate their buffers. The
    // encoder can hold frames back, so a call may yield none.
    drain();
    frame_count_ += 1;
  }
  // Flush until a call yields no packet.
  do {
    // A null picture tells the encoder that no more input follows.
    aom_codec_encode(&codec_, nullptr, -1, 1, encode_flags_);
  } while (drain() > 0);
}

// frame_count_ would reach 75 even if the encoder dropped a frame, so the stream's own count is
// compared.
bool VideoEncoderWorkload::validate() { return ivf_->frame_count() == kFrames; }

void VideoEncoderWorkload::write_outputs() {
  ivf_->save(fmt::format("video-encoder-{}.ivf", std::time(nullptr)));
}

}  // namespace veltrix
