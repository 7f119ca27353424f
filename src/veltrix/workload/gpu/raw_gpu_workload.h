// Workload 410 of the GPU section: one DNG sensor image developed into an
// 8-bit RGBA picture by a recorded chain of kernels (demosaic with white
// balance and colour matrix, white point from colour histograms, tone
// curve, Gaussian blur, sharpen), validated against the image library's
// CPU development of the same image.
#pragma once

#include <cstdint>
#include <string>

#include "base/image/raw_image.h"
#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

class RawGPUWorkload : public GPUWorkload {
 public:
  // Opens the device, decodes the DNG at `path` (a missing asset or a file
  // that is not a DNG throws the asset manager's error), creates the
  // buffers and records the seven kernels into the queue "RawGPUWorkload".
  // An odd width or height fails the check "width_ % 2 == 0 && height_ % 2
  // == 0" (veltrix::CheckException) here rather than after the timed run,
  // since the kernels work on whole 2 x 2 blocks.
  RawGPUWorkload(const WorkloadOptions* options, const std::string& path);
  ~RawGPUWorkload() override;

  int id() const override { return 410; }
  // Pixels (9).
  int unit() const override { return 9; }
  uint64_t work() const override { return uint64_t(width_) * uint64_t(height_); }

  // Zeroes the host copies of the histograms and the white point, which the
  // next upload sends.
  void reset() override;
  // Replays the recorded queue and waits.
  void worker() override;
  // Uploads the inputs, tunes every kernel (find_max_brightness over three
  // groups of the candidate width) and records the queue. Returns true.
  bool optimize() override;
  // Develops the raw image with base::process_raw (RGBA) and compares the
  // downloaded picture with it: at least 98 % of the samples within 10.
  // With the options' save_validation flag, first writes "RAW-<api>.png"
  // and "RAW-reference.png" to the current directory.
  bool validate() override;

  // Optimizer check of build_histograms: zeroes the histograms on the
  // device so the trial runs count from nothing; accepts every size.
  bool clear_histograms(thorium::Kernel* kernel, const thorium::LocalSize& size);
  // Optimizer check of find_max_brightness: zeroes the white point on the
  // device and sets the global size {3 * lx, 1, 1}; accepts every size.
  bool check_max_brightness(thorium::Kernel* kernel, const thorium::LocalSize& size);
  // Optimizer apply of find_max_brightness: the global size {3 * lx, 1, 1}.
  void apply_max_brightness(thorium::Kernel* kernel, const thorium::LocalSize& size);

  const base::RawImage<unsigned short>& raw_image() const { return raw_image_; }
  // The developed picture after download().
  const base::Image<unsigned char>& output() const { return output_image_->host(); }
  thorium::Kernel* raw_process_kernel() const { return raw_process_; }
  thorium::Kernel* find_max_brightness_kernel() const { return find_max_brightness_; }
  thorium::Kernel* convolve_horizontal_kernel() const { return convolve_horizontal_; }
  thorium::Kernel* convolve_vertical_kernel() const { return convolve_vertical_; }
  thorium::Buffer<int>* histograms() const { return histograms_; }
  thorium::Buffer<int>* max_brightness() const { return max_brightness_; }
  thorium::Buffer<float>* blur_taps() const { return blur_taps_; }

 private:
  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  base::RawImage<unsigned short> raw_image_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  float blur_sigma_ = 2.0f;
  int32_t histogram_bins_ = 256;

  // Owned by the buffer manager.
  thorium::Buffer<unsigned short>* raw_mosaic_ = nullptr;
  thorium::ImageBuffer<unsigned char>* output_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* image_a_ = nullptr;
  thorium::ImageBuffer<unsigned char>* image_b_ = nullptr;
  thorium::Buffer<float>* white_balance_ = nullptr;
  thorium::Buffer<float>* color_matrix_ = nullptr;
  thorium::Buffer<float>* blur_taps_ = nullptr;
  thorium::Buffer<int>* histograms_ = nullptr;
  thorium::Buffer<int>* max_brightness_ = nullptr;

  // Owned by the kernel manager.
  thorium::Kernel* raw_process_ = nullptr;
  thorium::Kernel* build_histograms_ = nullptr;
  thorium::Kernel* find_max_brightness_ = nullptr;
  thorium::Kernel* correct_brightness_ = nullptr;
  thorium::Kernel* convolve_horizontal_ = nullptr;
  thorium::Kernel* convolve_vertical_ = nullptr;
  thorium::Kernel* quantize_ = nullptr;
};

}  // namespace veltrix
