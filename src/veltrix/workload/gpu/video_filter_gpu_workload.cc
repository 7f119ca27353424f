/*
 * Grades a sequence of equally sized frames through one colour table on the GPU, with a kernel, an
 * input and an output buffer per frame and the table buffers shared by all kernels. The
 * constructor fills the host copies and creates the kernels, optimize() uploads, tunes and
 * enqueues them, and worker() executes them. validate() then grades the same host inputs on the
 * CPU and compares them with the host copies of the outputs, which must hold the device's results
 * by then.
 */
#include "veltrix/workload/gpu/video_filter_gpu_workload.h"

#include <fmt/format.h>

#include <utility>

#include "base/asset_manager.h"
#include "base/image/compare.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/json.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/opencl_session.h"
#include "veltrix/workload/gpu/video-filter/color_look_up.h"
#include "veltrix/workload/gpu/video-filter/color_table.h"

namespace veltrix {

namespace {

// Goes to both add_kernel() and execute(), so the two must keep using the same string for worker()
// to run these kernels.
constexpr const char* kName = "VideoFilterGPUWorkload";
constexpr const char* kProgram = "video_filter";
// Shared by inputs and outputs, because one pitch is passed to the kernels for both.
constexpr int kRowAlignment = 256;
// Dispatches of each timed tuning run.
constexpr size_t kTuningIterations = 5;
// A frame passes when at least 98 % of its samples lie within 4 levels of the reference.
constexpr int kTolerance = 4;
constexpr float kFraction = 0.98f;
constexpr int kCataloguePhotographs = 10;
constexpr int kCatalogueRepeats = 4;

}  // namespace

// Lists vf-001 to vf-010 four times over, 40 entries in all, so the first photograph recurs at
// indices 0, 10, 20 and 30.
std::vector<std::string> VideoFilterGPUWorkload::catalogue_frames() {
  std::vector<std::string> frames;
  for (int repeat = 0; repeat < kCatalogueRepeats; ++repeat)
    for (int i = 1; i <= kCataloguePhotographs; ++i)
      frames.push_back(fmt::format("workload/gpu/video-filter/vf-{:03d}.jpeg", i));
  return frames;
}

VideoFilterGPUWorkload::VideoFilterGPUWorkload(const WorkloadOptions* options,
                                               const std::vector<std::string>& frames,
                                               const std::string& table_path, int interpolation)
    : GPUWorkload(options, kName), num_frames_(frames.size()), interpolation_(interpolation) {
  // The first frame supplies the size and pitch below, so an empty sequence cannot be accepted.
  VELTRIX_CHECK(num_frames_ > 0);
  if (interpolation_ == kTrilinearInterpolation)
    kernel_name_ = "color_look_up_trilinear";
  else if (interpolation_ == kTetrahedralInterpolation)
    kernel_name_ = "color_look_up_tetrahedral";
  else
    VELTRIX_CHECK(false && "Interpolation type is not available");

  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernel_manager_ = opencl.kernels();

  src_.resize(num_frames_);
  dst_.resize(num_frames_);
  const bool shares_host_memory = device_->shares_host_memory();
  // A frame that recurs in the sequence still gets a buffer of its own:
  // every dispatch moves its own frame.
  for (size_t i = 0; i < num_frames_; ++i) {
    // Created with size 0 x 0, as the dimensions are known only once the photograph is decoded
    // into the host image.
    src_[i] = buffers_->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                         thorium::kMemoryReadOnly, true, shares_host_memory, 0, 0,
                                         kRowAlignment);
    src_[i]->host() = asset_manager_->find_image(base::AssetPath(frames[i]),
                                                 base::kImageFormatRGBA, kRowAlignment);
    const base::Image<unsigned char>& frame = src_[i]->host();
    if (i == 0) {
      width_ = frame.width();
      height_ = frame.height();
    }
    // Every kernel receives the same width, height and pitch, so a frame of another size would be
    // addressed wrongly.
    VELTRIX_CHECK(frame.width() == width_ && frame.height() == height_);
    dst_[i] = buffers_->add_image_buffer(thorium::kOutput, thorium::kDeviceImageRGBA8, 0, true,
                                         shares_host_memory, width_, height_, kRowAlignment);
  }
  // The kernels have no output pitch: the output rows, of the same width
  // and alignment, have this pitch too.
  const base::Image<unsigned char>& first = src_[0]->host();
  // Counted in pixels, not bytes: a stride of 512 bytes with four channels gives a pitch of 128.
  input_pitch_ = first.stride() / base::format_channels(first.format());

  ColorTable table = read_color_table(json::parse(asset_manager_->find(base::AssetPath(table_path))));
  lut_resolution_ = table.resolution;
  lut_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  // Moved, not copied, so `table` no longer holds the nodes. validate() reads them from this host
  // copy, which gives both sides the same table.
  lut_->host() = std::move(table.nodes);
  lut_range_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  lut_range_->host() = std::move(table.range);
  // Comes after the frames and table have been stored, when each host copy has its final size.
  buffers_->allocate();

  kernels_.resize(num_frames_);
  for (size_t i = 0; i < num_frames_; ++i) {
    kernels_[i] = kernel_manager_->add_kernel(kProgram, kernel_name_, kName, width_, height_,
                                              input_pitch_, src_[i], dst_[i], lut_, lut_range_,
                                              lut_resolution_);
    // One work item per pixel; the padding at the end of a row is not visited.
    kernels_[i]->set_global_size({static_cast<size_t>(width_), static_cast<size_t>(height_), 1});
  }
}

VideoFilterGPUWorkload::~VideoFilterGPUWorkload() = default;

bool VideoFilterGPUWorkload::optimize() {
  // Done before tuning, so that the timed runs read the real frames and table.
  upload();
  thorium::Optimizer optimizer(device_);
  for (thorium::Kernel* kernel : kernels_)
    optimizer.add_kernel(kernel, nullptr, nullptr, kTuningIterations);
  optimizer.run(true);
  std::vector<std::string> every_queue;
  kernel_manager_->enqueue(every_queue);
  return true;
}

void VideoFilterGPUWorkload::worker() { kernel_manager_->execute(kName, false); }

bool VideoFilterGPUWorkload::validate() {
  bool valid = true;
  // A mismatch does not end the loop, so the remaining frames are still compared and, if asked
  // for, saved.
  for (size_t i = 0; i < num_frames_; ++i) {
    const base::Image<unsigned char> reference = color_look_up(
        src_[i]->host(), lut_->host(), lut_range_->host(), lut_resolution_, interpolation_);
    const base::Image<unsigned char>& result = dst_[i]->host();
    if (!base::compare(reference, result, kTolerance, kFraction)) valid = false;
    if (options()->save_validation) {
      // A failed write leaves the outcome to the comparison.
      base::write_png(reference, fmt::format("video-filter-reference-{}.png", i));
      base::write_png(result, fmt::format("video-filter-{}-{}.png", i, device_->api_name()));
    }
  }
  return valid;
}

}  // namespace veltrix
