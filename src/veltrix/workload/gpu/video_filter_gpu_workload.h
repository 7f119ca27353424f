// Workload 409, video filter: a sequence of frames colour-graded on the GPU
// through a three-dimensional colour table, one kernel per frame recorded
// into one queue and replayed every iteration. Validated frame by frame
// against the CPU lookup (color_look_up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

class VideoFilterGPUWorkload : public GPUWorkload {
 public:
  // The catalogue's 40 frames: "workload/gpu/video-filter/vf-001.jpeg" to
  // "vf-010.jpeg", in order, four times over.
  static std::vector<std::string> catalogue_frames();
  static constexpr const char* kCatalogueTable = "workload/gpu/video-filter/lut.json";

  // Decodes every frame into its own input buffer (RGBA, rows of 256
  // bytes), reads the table (read_color_table) and records one kernel per
  // frame in the queue "VideoFilterGPUWorkload". Fails a check for no
  // frames, an interpolation other than 0 (trilinear) or 1 (tetrahedral), a
  // frame of another size than the first, or a table read_color_table
  // rejects; a missing asset, a malformed table, the device or the program
  // "video_filter" failing throws.
  VideoFilterGPUWorkload(const WorkloadOptions* options, const std::vector<std::string>& frames,
                         const std::string& table_path, int interpolation);
  ~VideoFilterGPUWorkload() override;

  int id() const override { return 409; }
  // Pixels (9).
  int unit() const override { return 9; }
  uint64_t work() const override {
    return static_cast<uint64_t>(num_frames_) * static_cast<uint64_t>(width_) *
           static_cast<uint64_t>(height_);
  }

  // Replays the queue and waits.
  void worker() override;
  // Uploads, tunes every frame's kernel (5 dispatches per timed run; later
  // frames find the first one's size in the optimizer cache) and records
  // the queue. Returns true.
  bool optimize() override;
  // Each frame's download against color_look_up of its input (tolerance 4
  // on 98 % of the samples); every frame is compared. With the write-outputs
  // flag, writes "video-filter-reference-<i>.png" and
  // "video-filter-<i>-<api>.png" per frame, whatever the comparison.
  bool validate() override;

  const std::string& kernel_name() const { return kernel_name_; }
  size_t num_frames() const { return num_frames_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int input_pitch() const { return input_pitch_; }
  int lut_resolution() const { return lut_resolution_; }
  int interpolation() const { return interpolation_; }
  thorium::ImageBuffer<unsigned char>* input(size_t i) const { return src_[i]; }
  thorium::ImageBuffer<unsigned char>* output(size_t i) const { return dst_[i]; }
  thorium::Buffer<float>* lut() const { return lut_; }
  thorium::Buffer<float>* lut_range() const { return lut_range_; }
  const std::vector<thorium::Kernel*>& kernels() const { return kernels_; }
  thorium::KernelManager* kernel_manager() const { return kernel_manager_; }

 private:
  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernel_manager_ = nullptr;

  std::vector<thorium::ImageBuffer<unsigned char>*> src_;
  std::vector<thorium::ImageBuffer<unsigned char>*> dst_;
  size_t num_frames_ = 0;
  thorium::Buffer<float>* lut_ = nullptr;
  int lut_resolution_ = 0;
  thorium::Buffer<float>* lut_range_ = nullptr;
  int interpolation_ = 0;
  std::string kernel_name_;
  std::vector<thorium::Kernel*> kernels_;
  int width_ = 0;
  int height_ = 0;
  int input_pitch_ = 0;
};

}  // namespace veltrix
