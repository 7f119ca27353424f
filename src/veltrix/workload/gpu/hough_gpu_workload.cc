/*
 * Finds the tilt of a photograph's horizon on an OpenCL device and levels the picture by it.
 * Construction decodes the photograph, derives the sizes from it and wires the kernels so that
 * each stage reads what an earlier one wrote. An iteration runs the pre queue, reads the line
 * count and lines back, and only then dispatches the rotation, because its arguments depend on
 * them. The rotation angle and crop size are the state that worker hands to the rotation kernel
 * and to validate. The vote and line counters have to start from zero, and reset clears only their
 * host side.
 */
#include "veltrix/workload/gpu/hough_gpu_workload.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/asset_manager.h"
#include "base/image/compare.h"
#include "base/image/png_codec.h"
#include "base/image/rotate.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

// Also the prefix of both queue names and the name reported when the session is not an OpenCL one.
constexpr const char* kName = "HoughGPUWorkload";
constexpr const char* kPhotograph = "workload/gpu/horizon/horizon-office-0.5x.jpeg";
// In bytes. Image rows can be longer than their pixels because of it, so code that steps down an
// image has to use the stride and not the width.
constexpr int kRowAlignment = 256;
// Dispatches of each timed tuning run.
constexpr size_t kTuningIterations = 5;
// Local memory per hough_lines work-item: one int in each of two arrays.
constexpr uint64_t kLocalBytesPerItem = 8;

thorium::Size3 image_size(int width, int height) {
  return {static_cast<size_t>(width), static_cast<size_t>(height), 1};
}

}  // namespace

// One pass without sorting: the best so far is replaced only when line_ranks_before puts the new
// line ahead of it. The result points into the caller's array and is valid only as long as that
// array is.
const Line* strongest_line(const Line* lines, int64_t count) {
  const Line* best = nullptr;
  for (int64_t i = 0; i < count; ++i)
    if (best == nullptr || line_ranks_before(lines[i], *best)) best = &lines[i];
  return best;
}

// The order matters: create_kernels binds the buffers, dimensions and crop size that
// create_buffers sets up.
HoughGPUWorkload::HoughGPUWorkload(const WorkloadOptions* options) : GPUWorkload(options, kName) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();
  pre_queue_name_ = std::string(kName) + ".preCPU";
  post_queue_name_ = std::string(kName) + ".postCPU";
  create_buffers();
  create_kernels();
}

HoughGPUWorkload::~HoughGPUWorkload() = default;

// The photograph is decoded first because the other sizes follow from it. Host contents of the
// input buffers have to be in place before allocate, since those buffers are added with size 0 and
// get their length from the host side.
void HoughGPUWorkload::create_buffers() {
  using thorium::kDevice;
  using thorium::kInput;
  using thorium::kOutput;
  // Width and height are passed as 0 because they are known only once the decoded photograph is
  // assigned to the host image below.
  input_ = buffers_->add_image_buffer(kInput, thorium::kDeviceImageRGBA8, 0, true,
                                      device_->shares_host_memory(), 0, 0, kRowAlignment);
  input_->host() = asset_manager_->find_image(base::AssetPath(kPhotograph), base::kImageFormatRGBA,
                                              kRowAlignment);
  const base::Image<unsigned char>& photo = input_->host();
  width_ = photo.width();
  height_ = photo.height();
  format_ = photo.format();
  channels_ = base::format_channels(format_);
  // The kernels take the input pitch in pixels, not bytes: a stride of 512 bytes with 4 channels
  // gives 128.
  input_pitch_ = photo.stride() / channels_;

  // Widened to 64 bits before multiplying, so a large photograph cannot overflow the 32-bit
  // product.
  const int64_t twice_area = 2 * int64_t{width_} * int64_t{height_};
  // The rounded root is the rho reach on one side of zero, and doubling covers both signs. A 100 x
  // 50 picture gives sqrt(10000) = 100, then 2 * (100 + 1) = 202 columns.
  rho_count_ = 2 * (static_cast<uint32_t>(std::round(std::sqrt(static_cast<float>(twice_area)))) + 1);
  // Counts both ends of the range: 10 degrees either side in steps of 1 gives (20 + 1) / 1 = 21
  // rows.
  angle_count_ = static_cast<uint32_t>(std::round((2.0f * angle_range_ + 1.0f) / angle_step_));
  // Five percent of the width, truncated: a width of 1000 gives 50. The same threshold goes to the
  // CPU detector in validate, so both sides accept lines by one rule.
  line_threshold_ = static_cast<int32_t>(static_cast<float>(width_) * 0.05f);
  local_memory_size_ = device_->info().local_memory_size;

  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  gray_image_ = buffers_->add_image_buffer(kDevice, thorium::kDeviceImageR8, 0, true, false, width_,
                                           height_, kRowAlignment);
  blurred_image_ = buffers_->add_image_buffer(kDevice, thorium::kDeviceImageR8, 0, true, false,
                                              width_, height_, kRowAlignment);
  edge_image_ = buffers_->add_image_buffer(kDevice, thorium::kDeviceImageR8, 0, true, false, width_,
                                           height_, kRowAlignment);
  gradient_direction_ = buffers_->add_buffer<int>(kDevice, 0, pixels);
  gradient_magnitude_ = buffers_->add_buffer<float>(kDevice, 0, pixels);
  edge_class_a_ = buffers_->add_buffer<unsigned char>(kDevice, 0, pixels);
  edge_class_b_ = buffers_->add_buffer<unsigned char>(kDevice, 0, pixels);
  // One cell for each rho and angle pair, for example 202 * 21 = 4242. The lines buffer has this
  // length too, so it has room for a line from each cell, and worker clamps the count to it.
  score_count_ = static_cast<size_t>(rho_count_ * angle_count_);
  votes_ = buffers_->add_buffer<int>(kInput, 0, 0);
  line_count_ = buffers_->add_buffer<int>(kInput, 0, 0);
  scores_a_ = buffers_->add_buffer<float>(kDevice, 0, score_count_);
  scores_b_ = buffers_->add_buffer<float>(kDevice, 0, score_count_);
  lines_ = buffers_->add_buffer<Line>(kDevice, 0, score_count_);
  output_ = buffers_->add_buffer<unsigned char>(kOutput, 0,
                                                pixels * static_cast<size_t>(channels_));
  // Has to run before create_kernels, which passes the crop of the initial angle to image_rotate.
  update_crop();
  votes_->resize_host(score_count_, 0);
  line_count_->resize_host(1, 0);
  buffers_->allocate();

  // hough_scores reads cos and sin of each angle row from score buffer A:
  // computed here as the CPU detector computes them, so both vote into the
  // same rho columns.
  std::vector<float>& table = scores_a_->host();
  table.assign(score_count_, 0.0f);
  for (uint32_t l = 0; l < angle_count_; ++l) {
    // The rows are centred on 90 degrees: with a range of 10 and a step of 1, row 0 is 80 degrees,
    // row 10 is 90 and row 20 is 100.
    const float degrees = 90.0f - angle_range_ + static_cast<float>(l) * angle_step_;
    const float radians = (degrees * 3.1415927f) / 180.0f;
    // Cosine and sine are interleaved, so row l occupies entries 2l and 2l + 1. They fit because
    // there are at least two rho columns for each angle, which makes the buffer no shorter than 2
    // * angle_count_.
    table[2 * l] = std::cos(radians);
    table[2 * l + 1] = std::sin(radians);
  }
  scores_a_->write();
  // The host vector was needed only for the upload, and assigning an empty one gives its memory
  // back, which clear() would not do.
  table = std::vector<float>();
  // The crop of every rotation is written in full, but the rest of the
  // output starts as zeros rather than whatever the device memory held.
  output_->write();
}

// Kernels of the pre queue are added in the order of their data flow, since each consumes the
// buffers filled by the ones before it. Sizes are bound here once; only image_rotate gets its
// arguments again later, in worker.
void HoughGPUWorkload::create_kernels() {
  const int32_t w = width_, h = height_;
  // Rounds the width up to a multiple of 4 as the row pitch of the single-channel images: 101
  // becomes 104, while 104 stays 104.
  const int32_t q = (w + 3) / 4 * 4;
  const thorium::Size3 size = image_size(w, h);
  const std::string& pre = pre_queue_name_;
  grayscale_ = kernels_->add_kernel("grayscale", "grayscale", pre, input_, gray_image_, w, h,
                                    input_pitch_, q);
  grayscale_->set_global_size(size);
  const int32_t radius = 1;
  blur_gray_ = kernels_->add_kernel("hough", "blur_gray", pre, gray_image_, blurred_image_, w, h, q,
                                    radius);
  blur_gray_->set_global_size(size);
  gradient_ = kernels_->add_kernel("hough", "gradient", pre, blurred_image_, gradient_direction_,
                                   gradient_magnitude_, w, h, q);
  gradient_->set_global_size(size);
  nonmax_suppression_ = kernels_->add_kernel("hough", "canny_nonmax_suppression", pre,
                                             gradient_direction_, gradient_magnitude_,
                                             edge_class_a_, w, h);
  nonmax_suppression_->set_global_size(size);
  hysteresis_.resize(3);
  thorium::Buffer<unsigned char>* in = edge_class_a_;
  thorium::Buffer<unsigned char>* out = edge_class_b_;
  // Passes alternate between the two class buffers, A to B, B to A, A to B, so no pass reads the
  // buffer it writes. An even number of passes would leave the result in A, and edge_map below
  // would then have to read A.
  for (thorium::Kernel*& pass : hysteresis_) {
    pass = kernels_->add_kernel("hough", "hysteresis", pre, in, out, w, h);
    pass->set_global_size(size);
    std::swap(in, out);
  }
  // After three passes the last output is edge class B.
  edge_map_ = kernels_->add_kernel("hough", "edge_map", pre, edge_class_b_, gradient_magnitude_,
                                   edge_image_, w, h, q);
  edge_map_->set_global_size(size);
  const int32_t rho_count = static_cast<int32_t>(rho_count_);
  const int32_t angle_count = static_cast<int32_t>(angle_count_);
  hough_scores_ = kernels_->add_kernel("hough", "hough_scores", pre, edge_image_, w, h, q,
                                       scores_a_, rho_count, scores_b_, angle_count, votes_,
                                       angle_range_);
  hough_scores_->set_global_size(size);
  hough_lines_ = kernels_->add_kernel("hough", "hough_lines", pre, rho_count, scores_b_,
                                      angle_count, votes_, line_threshold_, lines_, line_count_);
  // One work-item for each accumulator cell, with rho along x and angle along y.
  hough_lines_->set_global_size({rho_count_, angle_count_, 1});
  image_rotate_ = kernels_->add_kernel("hough", "image_rotate", post_queue_name_, input_, output_,
                                       w, h, input_pitch_, crop_width_, crop_height_,
                                       rotation_angle_);
  // The global size stays that of the whole photograph while the crop changes with the angle; the
  // kernel learns the crop from its arguments.
  image_rotate_->set_global_size(size);
}

// Has to follow each change of rotation_angle_, because the kernel arguments and validate use the
// stored crop size with the stored angle.
void HoughGPUWorkload::update_crop() {
  const auto [crop_width, crop_height] = base::rotated_crop_size(width_, height_, rotation_angle_);
  crop_width_ = crop_width;
  crop_height_ = crop_height;
}

// Only the host vectors change here; the device sees the zeros once they are uploaded.
void HoughGPUWorkload::reset() {
  votes_->resize_host(score_count_, 0);
  line_count_->resize_host(1, 0);
}

bool HoughGPUWorkload::check_hough_lines(thorium::Kernel* kernel, const thorium::LocalSize& size) {
  const int64_t group = int64_t{static_cast<int32_t>(size[0])} * static_cast<int32_t>(size[1]);
  // A power of two has a single bit set, so clearing the lowest one leaves zero: 8 * 4 = 32 passes
  // as 32 & 31 = 0, while 6 * 4 = 24 fails as 24 & 23 = 16.
  if (group < 1 || (group & (group - 1)) != 0) return false;
  // With 32768 bytes of local memory, for example, groups of up to 4096 work-items pass.
  if (local_memory_size_ < kLocalBytesPerItem * static_cast<uint64_t>(group)) return false;
  // The local arrays depend on the group size, so they are set again for each size tried, before
  // the timed run.
  apply_hough_lines(kernel, size);
  // Each timed run appends to the lines again; the kernel stops at the
  // buffer's capacity, and a fresh count keeps the trials comparable.
  const int32_t zero = 0;
  line_count_->device_buffer()->write(&zero, sizeof(zero));
  return true;
}

void HoughGPUWorkload::apply_hough_lines(thorium::Kernel* kernel, const thorium::LocalSize& size) {
  // Four bytes for each work-item of the group in each array: 16 x 4 gives 256 bytes, set once for
  // argument 0 and once for argument 1.
  const uint32_t bytes = static_cast<uint32_t>(4 * size[0] * size[1]);
  kernel->set_shared_memory(bytes, 0);
  kernel->set_shared_memory(bytes, 1);
}

bool HoughGPUWorkload::optimize() {
  // The tuning runs work on real data, so the inputs have to be on the device first.
  upload();
  thorium::Optimizer optimizer(device_);
  for (thorium::Kernel* kernel : {grayscale_, blur_gray_, gradient_, nonmax_suppression_,
                                  hysteresis_[0], edge_map_, hough_scores_})
    optimizer.add_kernel(kernel, nullptr, nullptr, kTuningIterations);
  optimizer.add_kernel(
      hough_lines_,
      [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
        return check_hough_lines(kernel, size);
      },
      [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
        apply_hough_lines(kernel, size);
      },
      kTuningIterations);
  optimizer.add_kernel(image_rotate_, nullptr, nullptr, kTuningIterations);
  optimizer.run(false);
  const thorium::Size3 hysteresis_size = hysteresis_[0]->local_size();
  // Only the first pass was tuned. The others run the same kernel over the same global size, so
  // its result serves them too, and it is set before the queues are recorded.
  hysteresis_[1]->set_local_size(hysteresis_size);
  hysteresis_[2]->set_local_size(hysteresis_size);
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

void HoughGPUWorkload::worker() {
  // Has to finish its work before the count is read, because the angle for the second half comes
  // from the host.
  kernels_->execute(pre_queue_name_, false);
  line_count_->read();
  // The kernel bounds its appends, but the count it adds up can run past
  // the buffer when tuning left it high.
  const int64_t count =
      std::min<int64_t>(line_count_->host()[0], static_cast<int64_t>(score_count_));
  if (count > 0) {
    lines_->read();
    const Line* best = strongest_line(lines_->host().data(), count);
    // A line at 93 degrees gives a rotation of -3, and one at 90 gives 0. Without lines this
    // branch is skipped, and angle and crop stay a matching pair from before.
    rotation_angle_ = 90.0f - static_cast<float>(best->angle);
    update_crop();
  }
  const int32_t w = width_, h = height_;
  // Angle and crop may have changed since the kernel was built, so the arguments are bound again,
  // by the positions used in create_kernels. Arguments 5 to 7 are the ones that vary between
  // iterations.
  image_rotate_->set_arg(input_->device_buffer(), 0);
  image_rotate_->set_arg(output_->device_buffer(), 1);
  image_rotate_->set_arg(&w, sizeof(w), 2);
  image_rotate_->set_arg(&h, sizeof(h), 3);
  image_rotate_->set_arg(&input_pitch_, sizeof(input_pitch_), 4);
  image_rotate_->set_arg(&crop_width_, sizeof(crop_width_), 5);
  image_rotate_->set_arg(&crop_height_, sizeof(crop_height_), 6);
  image_rotate_->set_arg(&rotation_angle_, sizeof(rotation_angle_), 7);
  kernels_->dispatch(image_rotate_, post_queue_name_, false);
}

bool HoughGPUWorkload::validate() {
  // The detector takes a pointer to a mutable image, so it works on a copy and the workload's
  // input stays as decoded.
  base::Image<unsigned char> copy = input_->host();
  std::vector<Line> lines;
  hough(&copy, lines, line_threshold_, static_cast<int>(angle_range_));
  const int angle = horizon_angle(lines, static_cast<int>(angle_range_));
  if (angle == 0) return false;

  // The two-image rotation keeps a destination of the crop's shape, so the
  // reference starts from zeros whatever the kernel leaves unwritten.
  const auto [reference_width, reference_height] =
      base::rotated_crop_size(copy.width(), copy.height(), static_cast<float>(angle));
  base::Image<unsigned char> reference(reference_width, reference_height, copy.format(),
                                       std::max(copy.alignment(), 1));
  if (reference.bytes() > 0) std::memset(reference.data(), 0, reference.bytes());
  base::rotate_tbb(copy, reference, static_cast<float>(angle));

  // The GPU result takes its shape from the angle worker found, and the reference from the CPU
  // angle, so the two detections are compared through their pictures.
  base::Image<unsigned char> result(crop_width_, crop_height_, format_, kRowAlignment);
  if (result.bytes() > 0) std::memset(result.data(), 0, result.bytes());
  const std::vector<unsigned char>& packed = output_->host();
  const size_t row_bytes = static_cast<size_t>(channels_) * static_cast<size_t>(crop_width_);
  // The output buffer holds rows without padding, while the image has aligned rows. With a crop
  // 100 pixels wide and 4 channels, row 2 starts at byte 800 of the buffer but at 2 * stride in
  // the image.
  for (int y = 0; y < crop_height_; ++y) {
    unsigned char* row = result.data() + static_cast<size_t>(y) * result.stride();
    for (size_t k = 0; k < row_bytes; ++k) {
      const size_t from = static_cast<size_t>(y) * row_bytes + k;
      // Bytes beyond the end of the host vector count as zero, so a short or empty download gives
      // a dark picture instead of a read out of bounds.
      row[k] = from < packed.size() ? packed[from] : 0;
    }
  }

  if (options_->save_validation) {
    base::write_png(result, fmt::format("hough-{}.png", device_->api_name()));
    base::write_png(reference, "hough-reference.png");
  }
  return base::compare(reference, result, 10, 0.98f);
}

}  // namespace veltrix
