// Workload 306, super resolution: one photograph enlarged by the scale
// factor of a float32 network that works on fixed-size patches. The
// photograph is cut into overlapping tiles; per tile a kernel imports it
// into the network's device input, the network runs on the inference
// engine's GPU back end, and a kernel adds the result and a coverage count
// into full-size accumulators; a last kernel averages them into the RGBA
// output. Validated against the same stitching on the CPU back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/asset.h"
#include "base/image/image.h"
#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

// Distance between tile origins along an axis of `size` pixels for patches
// of `patch`: the patch itself when the axis fits in one patch, else the
// patch less `overlap`. Not positive when patch <= overlap < size.
int tile_step(int size, int patch, int overlap);

// Tile origins 0, step, 2 step, ... below `size` (step > 0).
std::vector<int> tile_origins(int size, int step);

// Adds a network result `out` (oh x ow RGB floats, row-major) whose first
// pixel lands on output pixel (x0, y0) into the full_width x full_height RGB
// sums `result` and counts `count`, cut at the output's edges. Checks
// "result.size() == full_width * full_height * channels" and
// "count.size() == full_width * full_height" (channels = 3).
void accumulate_patch(const float* out, int oh, int ow, int x0, int y0, size_t full_width,
                      size_t full_height, std::vector<float>& result, std::vector<int32_t>& count);

// The RGBA image of the averages: per channel trunc(max(min(sum / count x
// 255, 255), 0)) in float32, a NaN becoming 255; alpha 255. Checks
// "result.size() == dst_width * dst_height * 3" and
// "count.size() == dst_width * dst_height".
base::Image<unsigned char> average_patches(const std::vector<float>& result,
                                           const std::vector<int32_t>& count, size_t dst_width,
                                           size_t dst_height, int alignment);

class SuperResolutionGPUWorkload : public GPUWorkload {
 public:
  // The catalogue's photograph.
  static constexpr const char* kCataloguePhotograph = "workload/gpu/super-resolution/butterfly.png";

  // Loads and prepares the network "workload/gpu/super-resolution/
  // rfdn_f32.tflite" on the GPU back end (inputs and outputs stay on the
  // device), decodes `photograph` (RGBA) and creates the buffers and the
  // per-tile kernels. Fails the checks "input_shapes.size() == 1 &&
  // output_shapes.size() == 1", "input_shapes[0][0] == 1 &&
  // input_shapes[0][3] == 3", "(output_shapes[0][2] / input_patch_width_)
  // == upscaling_factor_" and, for patches no larger than the overlap,
  // "step_x_ > 0 && step_y_ > 0"; asset, model and device errors propagate.
  SuperResolutionGPUWorkload(const WorkloadOptions* options, const std::string& photograph);
  ~SuperResolutionGPUWorkload() override;

  int id() const override { return 306; }
  // Images (20), although work() counts the photograph's pixels.
  int unit() const override { return 20; }
  // W x H of the photograph, whatever the scale factor.
  uint64_t work() const override {
    return static_cast<uint64_t>(image_width_) * static_cast<uint64_t>(image_height_);
  }

  // Zeroes the host copies of the sums and counts.
  void reset() override;
  // Per tile: import, network, add; then the aggregate queue.
  void worker() override;
  // Uploads, tunes every tile's kernels and the aggregate kernel and
  // records the queues. Returns true.
  bool optimize() override;
  // The same stitching on the CPU back end, compared with the output at
  // tolerance 4 on 98 % of the samples; with the options' save flag also
  // writes "super-resolution-reference.png" and "super-resolution-OpenCL.png".
  bool validate() override;

  int input_patch_width() const { return input_patch_width_; }
  int input_patch_height() const { return input_patch_height_; }
  int upscaling_factor() const { return upscaling_factor_; }
  int step_x() const { return step_x_; }
  int step_y() const { return step_y_; }
  int image_width() const { return image_width_; }
  int image_height() const { return image_height_; }
  int output_width() const { return output_width_; }
  int output_height() const { return output_height_; }
  const std::string& pre_queue_name() const { return pre_queue_name_; }
  const std::string& post_queue_name() const { return post_queue_name_; }
  thorium::ImageBuffer<unsigned char>* input_image() const { return input_image_; }
  thorium::ImageBuffer<unsigned char>* output_image() const { return output_image_; }
  thorium::Buffer<float>* patch_sums() const { return patch_sums_; }
  thorium::Buffer<int>* patch_counts() const { return patch_counts_; }
  thorium::Buffer<float>* patch_sums_device() const { return patch_sums_device_; }
  thorium::Buffer<int>* patch_counts_device() const { return patch_counts_device_; }
  const std::vector<thorium::Kernel*>& import_kernels() const { return import_kernels_; }
  const std::vector<thorium::Kernel*>& add_kernels() const { return add_kernels_; }
  thorium::Kernel* aggregate_kernel() const { return aggregate_kernel_; }
  // The sums the aggregate kernel reads: the pair the last tile wrote.
  thorium::Buffer<float>* final_sums() const { return final_sums_; }
  thorium::KernelManager* kernel_manager() const { return kernels_; }
  // The network's device input (output) buffer.
  thorium::DeviceBuffer* network_input() const;
  thorium::DeviceBuffer* network_output() const;

 private:
  void load_network();
  void load_image(const std::string& photograph);
  void create_kernels();

  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  int input_patch_width_ = 0;
  int input_patch_height_ = 0;
  int upscaling_factor_ = 0;
  int overlap_ = 8;
  int step_x_ = 0;
  int step_y_ = 0;
  int image_width_ = 0;
  int image_height_ = 0;
  int output_width_ = 0;
  int output_height_ = 0;
  std::string model_path_;
  std::shared_ptr<base::Asset> model_;
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::gpu::GPUBackend> backend_;
  std::shared_ptr<ml::Interpreter> interpreter_;
  thorium::ImageBuffer<unsigned char>* input_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* output_image_ = nullptr;
  thorium::Buffer<float>* patch_sums_ = nullptr;
  thorium::Buffer<int>* patch_counts_ = nullptr;
  thorium::Buffer<float>* patch_sums_device_ = nullptr;
  thorium::Buffer<int>* patch_counts_device_ = nullptr;
  thorium::Buffer<float>* final_sums_ = nullptr;
  std::vector<thorium::Kernel*> import_kernels_;
  std::vector<thorium::Kernel*> add_kernels_;
  thorium::Kernel* aggregate_kernel_ = nullptr;
  std::string pre_queue_name_;
  std::string post_queue_name_;
};

}  // namespace veltrix
