/*
 * Develops a raw sensor image through seven kernels recorded once and replayed by worker(). Data
 * goes from the mosaic to image B, from there into the histograms and the maximum brightness, then
 * through the brightness correction into image A, back to B and A in two blur passes, and finally
 * to the output image. The histograms and the maximum accumulate, so reset() and an upload must
 * come before each run. optimize() clears them in the same spirit before their tuning trials, and
 * validate() compares the downloaded result with a CPU development.
 */
#include "veltrix/workload/gpu/raw_gpu_workload.h"

#include <vector>

#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/image/compare.h"
#include "base/image/gaussian_blur.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/image/raw.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

constexpr const char* kName = "RawGPUWorkload";
constexpr int kAlignment = 256;
constexpr float kBlurThreshold = 0.001f;
constexpr size_t kTuningIterations = 5;

}  // namespace

RawGPUWorkload::RawGPUWorkload(const WorkloadOptions* options, const std::string& path)
    : GPUWorkload(options, kName) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();

  raw_image_ = base::AssetManager::instance()->find_raw_image(
      base::AssetPath(path), base::kImageFormatGrayscale, kAlignment);
  width_ = raw_image_.width();
  height_ = raw_image_.height();
  // The kernels develop whole 2 x 2 blocks and would silently drop a last
  // odd column or row, which the CPU developer refuses only after the run.
  VELTRIX_CHECK(width_ % 2 == 0 && height_ % 2 == 0);

  raw_mosaic_ = buffers_->add_buffer<unsigned short>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  output_image_ = buffers_->add_image_buffer(
      thorium::kOutput, thorium::kDeviceImageRGBA8, thorium::kMemoryWriteOnly, true,
      device_->shares_host_memory(), width_, height_, kAlignment);
  image_a_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                        thorium::kMemoryReadWrite, true, false, width_, height_,
                                        kAlignment);
  image_b_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                        thorium::kMemoryReadWrite, true, false, width_, height_,
                                        kAlignment);
  white_balance_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  color_matrix_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  blur_taps_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  // Kernels write this buffer and the next, yet both are inputs: the zeros prepared on the host
  // have to reach the device.
  histograms_ = buffers_->add_buffer<int>(thorium::kInput, thorium::kMemoryReadWrite, 0);
  max_brightness_ = buffers_->add_buffer<int>(thorium::kInput, thorium::kMemoryReadWrite, 0);

  const unsigned short* samples = raw_image_.data();
  // Copies whole rows including any padding, height times stride samples, so the kernel has to
  // step by stride and not by width.
  raw_mosaic_->host().assign(samples, samples + size_t(height_) * size_t(raw_image_.stride()));
  white_balance_->host() = raw_image_.white_balance();
  color_matrix_->host() = raw_image_.color_matrix();
  // The sigma and the threshold decide how many taps come back, so the count is read from the
  // buffer further down.
  blur_taps_->host() = base::gaussian_kernel(blur_sigma_, kBlurThreshold);
  histograms_->resize_host(size_t(3 * histogram_bins_), 0);
  max_brightness_->resize_host(1, 0);
  buffers_->allocate();

  const int32_t stride = raw_image_.stride();
  // The kernels index pixels, so the byte stride is divided by 4: a width of 1000 takes 4000
  // bytes, padded to 4096, which gives a pitch of 1024. The strides are read after allocate() has
  // laid out the images.
  const int32_t pitch = image_a_->stride() / 4;
  const int32_t output_pitch = output_image_->stride() / 4;
  // quantize reads image A with the output's pitch: both are RGBA rows of
  // the same width and alignment.
  VELTRIX_CHECK(pitch == output_pitch);
  const int32_t white = raw_image_.white_level();
  const int32_t black = raw_image_.black_level();
  const int32_t taps = static_cast<int32_t>(blur_taps_->size());
  const size_t w = size_t(width_), h = size_t(height_);

  raw_process_ =
      kernels_->add_kernel("raw", "raw_process", kName, raw_mosaic_, image_b_, white_balance_,
                           color_matrix_, width_, height_, stride, pitch, white, black);
  // One work item per 2 x 2 block: 4000 x 3000 samples need 2000 x 1500 items.
  raw_process_->set_global_size({w / 2, h / 2, 1});
  build_histograms_ = kernels_->add_kernel("raw", "build_histograms", kName, image_b_, histograms_,
                                           width_, height_, pitch);
  build_histograms_->set_global_size({w, h, 1});
  // 12 * 256 = 3072 bytes of local memory, room for three 4-byte counters in each bin.
  build_histograms_->set_shared_memory(12 * uint32_t(histogram_bins_), 0);
  find_max_brightness_ = kernels_->add_kernel("raw", "find_max_brightness", kName, histograms_,
                                              max_brightness_, width_, height_);
  // 1024 bytes have room for one colour's histogram, and 4 more for a single value. No global size
  // is set here because it depends on the local size; apply_max_brightness() sets it during
  // tuning.
  find_max_brightness_->set_shared_memory(4 * uint32_t(histogram_bins_), 0);
  find_max_brightness_->set_shared_memory(4, 1);
  correct_brightness_ = kernels_->add_kernel("raw", "correct_brightness", kName, image_b_, image_a_,
                                             max_brightness_, width_, height_, pitch, pitch);
  correct_brightness_->set_global_size({w, h, 1});
  // The blur borrows the photo_filter program's convolutions: rows go from A to B, columns from B
  // back to A, so quantize finds the result in A.
  convolve_horizontal_ =
      kernels_->add_kernel("photo_filter", "convolve_horizontal", kName, width_, height_, image_a_,
                           pitch, image_b_, pitch, blur_taps_, taps);
  convolve_horizontal_->set_global_size({w, h, 1});
  convolve_vertical_ =
      kernels_->add_kernel("photo_filter", "convolve_vertical", kName, width_, height_, image_b_,
                           pitch, image_a_, pitch, blur_taps_, taps);
  convolve_vertical_->set_global_size({w, h, 1});
  quantize_ = kernels_->add_kernel("raw", "quantize", kName, image_a_, output_image_, width_,
                                   height_, output_pitch);
  quantize_->set_global_size({w, h, 1});
}

RawGPUWorkload::~RawGPUWorkload() = default;

void RawGPUWorkload::reset() {
  // Both reductions add to what they find, so counts left from an earlier run would distort the
  // histograms and the maximum.
  histograms_->resize_host(size_t(3 * histogram_bins_), 0);
  max_brightness_->resize_host(1, 0);
}

void RawGPUWorkload::worker() { kernels_->execute(kName, false); }

bool RawGPUWorkload::clear_histograms(thorium::Kernel*, const thorium::LocalSize&) {
  histograms_->resize_host(size_t(3 * histogram_bins_), 0);
  // Unlike reset(), this sends the zeros to the device at once and does not wait for a later
  // upload().
  histograms_->write();
  return true;
}

bool RawGPUWorkload::check_max_brightness(thorium::Kernel* kernel, const thorium::LocalSize& size) {
  // The histograms stay as they are, because they are this kernel's input.
  max_brightness_->resize_host(1, 0);
  max_brightness_->write();
  apply_max_brightness(kernel, size);
  return true;
}

// The local width decides the global size: 64 gives 192 work items in three groups.
// check_max_brightness() uses this for a trial, and the optimizer receives it as the apply step.
void RawGPUWorkload::apply_max_brightness(thorium::Kernel* kernel, const thorium::LocalSize& size) {
  // One group per colour.
  kernel->set_global_size({3 * size[0], 1, 1});
}

bool RawGPUWorkload::optimize() {
  upload();
  thorium::Optimizer optimizer(device_);
  auto clear = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    return clear_histograms(kernel, size);
  };
  auto check = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    return check_max_brightness(kernel, size);
  };
  auto apply = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    apply_max_brightness(kernel, size);
  };
  optimizer.add_kernel(raw_process_, nullptr, nullptr, kTuningIterations);
  // The reductions add into their results, so each trial starts from zero
  // and runs once.
  optimizer.add_kernel(build_histograms_, clear, nullptr, 1);
  optimizer.add_kernel(find_max_brightness_, check, apply, 1);
  for (thorium::Kernel* kernel :
       {correct_brightness_, convolve_horizontal_, convolve_vertical_, quantize_})
    optimizer.add_kernel(kernel, nullptr, nullptr, kTuningIterations);
  // The trials leave their counts in both accumulating buffers, so a real run needs reset() and a
  // fresh upload first.
  optimizer.run(true);

  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

bool RawGPUWorkload::validate() {
  const base::Image<unsigned char> reference =
      base::process_raw(raw_image_, base::kImageFormatRGBA);
  const base::Image<unsigned char>& developed = output_image_->host();
  if (options()->save_validation) {
    base::write_png(developed, "RAW-" + device_->api_name() + ".png");
    base::write_png(reference, "RAW-reference.png");
  }
  return base::compare(reference, developed, 10, 0.98f);
}

}  // namespace veltrix
