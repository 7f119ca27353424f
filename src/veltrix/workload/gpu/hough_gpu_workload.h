// Workload 401, horizon detection: per iteration the GPU finds the dominant
// near-horizontal line of one photograph (grey, blur, Canny edges, Hough
// voting, line extraction), the host turns its angle into a levelling
// rotation, and the GPU rotates and crops the photograph. Validated against
// the CPU line detector and rotation.
#pragma once

#include <cstddef>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "base/image/image_format.h"
#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/workload/gpu_workload.h"
#include "veltrix/workload/hough.h"

// A saved lines buffer: "angle,rho,votes" per record.
template <>
struct thorium::ElementText<veltrix::Line> {
  static void write(std::ostream& out, const veltrix::Line& line) {
    static constexpr TextField kFields[] = {{TextField::kInt, offsetof(veltrix::Line, angle)},
                                            {TextField::kFloat, offsetof(veltrix::Line, rho)},
                                            {TextField::kInt, offsetof(veltrix::Line, votes)}};
    write_fields(out, &line, kFields, 3);
  }
};

namespace veltrix {

// The strongest of the first `count` lines: most votes, then the smaller
// angle, then the smaller rho, so the choice does not depend on the order
// in which the device appended them. Null when count <= 0.
const Line* strongest_line(const Line* lines, int64_t count);

class HoughGPUWorkload : public GPUWorkload {
 public:
  // Decodes "workload/gpu/horizon/horizon-office-0.5x.jpeg" (RGBA), creates
  // the buffers and kernels of the pre queue ("HoughGPUWorkload.preCPU",
  // grey to lines) and the post queue ("HoughGPUWorkload.postCPU",
  // image_rotate). Throws when the photograph is missing or undecodable,
  // the device cannot be opened or a program does not build.
  explicit HoughGPUWorkload(const WorkloadOptions* options);
  ~HoughGPUWorkload() override;

  int id() const override { return 401; }
  // Pixels (9).
  int unit() const override { return 9; }
  uint64_t work() const override {
    return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
  }

  // Zeroes the host copies of the vote accumulator and the line count.
  void reset() override;
  // Runs the pre queue, reads the line count and, when lines exist, the
  // strongest line's angle; then rotates by 90 - angle (or the previous
  // angle when no line was found, 10 degrees at first).
  void worker() override;
  // Tunes every kernel (hough_lines through the callbacks below), gives the
  // three hysteresis passes the first one's size and records the queues.
  // Returns true.
  bool optimize() override;
  // Repeats the detection with the CPU detector: false at once (no files)
  // when its angle is 0; otherwise writes "hough-OpenCL.png" and
  // "hough-reference.png" when outputs are asked for, then compares the GPU
  // crop with the CPU rotation (tolerance 10 on 98 % of the samples).
  bool validate() override;

  // Optimizer check of hough_lines: false unless lx * ly is a positive power
  // of two whose 8 bytes per work-item fit the local memory; otherwise sets
  // both local arrays and zeroes the device's line count.
  bool check_hough_lines(thorium::Kernel* kernel, const thorium::LocalSize& size);
  // Optimizer apply of hough_lines: sets both local arrays for `size`.
  void apply_hough_lines(thorium::Kernel* kernel, const thorium::LocalSize& size);

  const std::string& pre_queue_name() const { return pre_queue_name_; }
  const std::string& post_queue_name() const { return post_queue_name_; }
  float angle_step() const { return angle_step_; }
  int32_t line_threshold() const { return line_threshold_; }
  float angle_range() const { return angle_range_; }
  uint32_t rho_count() const { return rho_count_; }
  uint32_t angle_count() const { return angle_count_; }
  float rotation_angle() const { return rotation_angle_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t crop_width() const { return crop_width_; }
  int32_t crop_height() const { return crop_height_; }
  size_t local_memory_size() const { return local_memory_size_; }
  size_t score_count() const { return score_count_; }
  thorium::ImageBuffer<unsigned char>* input() const { return input_; }
  thorium::ImageBuffer<unsigned char>* edge_image() const { return edge_image_; }
  thorium::Buffer<int>* line_count() const { return line_count_; }
  thorium::Buffer<Line>* lines() const { return lines_; }
  thorium::Buffer<unsigned char>* output() const { return output_; }
  thorium::Kernel* hough_lines_kernel() const { return hough_lines_; }
  thorium::Kernel* image_rotate_kernel() const { return image_rotate_; }
  const std::vector<thorium::Kernel*>& hysteresis_kernels() const { return hysteresis_; }
  thorium::KernelManager* kernel_manager() const { return kernels_; }

 private:
  void create_buffers();
  void create_kernels();
  // The crop of the current rotation angle.
  void update_crop();

  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  std::string pre_queue_name_;
  std::string post_queue_name_;
  float angle_step_ = 1.0f;
  int32_t line_threshold_ = 0;
  float angle_range_ = 10.0f;
  uint32_t rho_count_ = 0;
  uint32_t angle_count_ = 0;
  float rotation_angle_ = 10.0f;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t channels_ = 0;
  base::ImageFormat format_ = base::kImageFormatNone;
  int32_t crop_width_ = 0;
  int32_t crop_height_ = 0;
  size_t local_memory_size_ = 0;
  int32_t input_pitch_ = 0;
  thorium::ImageBuffer<unsigned char>* input_ = nullptr;
  size_t score_count_ = 0;
  thorium::Buffer<float>* scores_a_ = nullptr;
  thorium::Buffer<float>* scores_b_ = nullptr;
  thorium::Buffer<int>* votes_ = nullptr;
  thorium::Buffer<int>* line_count_ = nullptr;
  thorium::Buffer<Line>* lines_ = nullptr;
  thorium::Buffer<unsigned char>* output_ = nullptr;
  thorium::ImageBuffer<unsigned char>* gray_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* blurred_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* edge_image_ = nullptr;
  thorium::Buffer<int>* gradient_direction_ = nullptr;
  thorium::Buffer<float>* gradient_magnitude_ = nullptr;
  thorium::Buffer<unsigned char>* edge_class_a_ = nullptr;
  thorium::Buffer<unsigned char>* edge_class_b_ = nullptr;
  thorium::Kernel* grayscale_ = nullptr;
  thorium::Kernel* blur_gray_ = nullptr;
  thorium::Kernel* gradient_ = nullptr;
  thorium::Kernel* nonmax_suppression_ = nullptr;
  std::vector<thorium::Kernel*> hysteresis_;
  thorium::Kernel* edge_map_ = nullptr;
  thorium::Kernel* hough_scores_ = nullptr;
  thorium::Kernel* hough_lines_ = nullptr;
  thorium::Kernel* image_rotate_ = nullptr;
};

}  // namespace veltrix
