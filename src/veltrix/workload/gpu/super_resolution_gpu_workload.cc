/*
 * Upscales a photograph tile by tile with a TensorFlow Lite network on the GPU and averages the
 * overlapping results. For each tile, worker() cuts a patch into the network's input, runs the
 * network and adds its output to running sums and counts; a last kernel turns these into the
 * output image. Sums and counts live in two buffer pairs that swap roles after each tile, so the
 * tile order is fixed when the kernels are created. reset() and an upload have to precede each
 * run. validate() repeats the same tiling on the CPU.
 */
#include "veltrix/workload/gpu/super_resolution_gpu_workload.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/asset_manager.h"
#include "base/image/compare.h"
#include "base/image/convert.h"
#include "base/image/png_codec.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

constexpr const char* kName = "SuperResolutionGPUWorkload";
constexpr const char* kModelPath = "workload/gpu/super-resolution/rfdn_f32.tflite";
constexpr int kRowAlignment = 256;
constexpr int kChannels = 3;
// Dispatches of each timed tuning run.
constexpr size_t kTuningIterations = 5;

}  // namespace

// A photograph larger than the patch advances by patch minus overlap, so neighbouring tiles share
// a strip that gets averaged: a patch of 128 with overlap 8 steps by 120. Otherwise one patch
// covers the axis, and the full patch as step yields a single tile.
int tile_step(int size, int patch, int overlap) { return size > patch ? patch - overlap : patch; }

// Origins run from 0 while they lie inside the photograph, so the last tile may reach past the
// edge: size 300 with step 120 gives 0, 120 and 240. The step must be positive or the loop never
// ends.
std::vector<int> tile_origins(int size, int step) {
  std::vector<int> origins;
  for (int origin = 0; origin < size; origin += step) origins.push_back(origin);
  return origins;
}

// Adds one tile to the running sums and raises the count of the pixels it covers, the CPU
// counterpart of the add_inference_output kernel. x0 and y0 are output coordinates and must not be
// negative, since they become unsigned indices.
void accumulate_patch(const float* out, int oh, int ow, int x0, int y0, size_t full_width,
                      size_t full_height, std::vector<float>& result, std::vector<int32_t>& count) {
  const size_t channels = kChannels;
  VELTRIX_CHECK(result.size() == full_width * full_height * channels);
  VELTRIX_CHECK(count.size() == full_width * full_height);
  const int64_t y_end = std::min<int64_t>(static_cast<int64_t>(full_height), int64_t{y0} + oh);
  // Cuts off what lies past the right edge: a tile of 256 columns at x0 = 480 in a width of 600
  // contributes 120 columns.
  const int64_t x_end = std::min<int64_t>(static_cast<int64_t>(full_width), int64_t{x0} + ow);
  for (int64_t j = y0; j < y_end; ++j) {
    for (int64_t i = x0; i < x_end; ++i) {
      const size_t p = static_cast<size_t>(j) * full_width + static_cast<size_t>(i);
      // A clipped tile keeps its full row length in memory, so the source index steps by ow.
      const float* t = out + static_cast<size_t>((j - y0) * ow + (i - x0)) * channels;
      for (size_t c = 0; c < channels; ++c) result[p * channels + c] += t[c];
      count[p] += 1;
    }
  }
}

base::Image<unsigned char> average_patches(const std::vector<float>& result,
                                           const std::vector<int32_t>& count, size_t dst_width,
                                           size_t dst_height, int alignment) {
  VELTRIX_CHECK(result.size() == dst_width * dst_height * 3);
  VELTRIX_CHECK(count.size() == dst_width * dst_height);
  base::Image<unsigned char> image(static_cast<int>(dst_width), static_cast<int>(dst_height),
                                   base::kImageFormatRGBA, alignment);
  for (size_t y = 0; y < dst_height; ++y) {
    unsigned char* row = image.data() + y * static_cast<size_t>(image.stride());
    for (size_t x = 0; x < dst_width; ++x) {
      const size_t p = y * dst_width + x;
      const float n = static_cast<float>(count[p]);
      for (int c = 0; c < 3; ++c) {
        // The mean is scaled from 0..1 to 0..255 and truncated: a sum of 1.0 over two tiles gives
        // 127.5, stored as 127. The clamp has to precede the cast, because converting an
        // out-of-range float to unsigned char is undefined.
        const float v = result[3 * p + c] / n * 255.0f;
        // fmin and fmax drop a NaN operand: an uncovered pixel gives 255.
        row[4 * x + c] = static_cast<unsigned char>(std::fmax(std::fmin(v, 255.0f), 0.0f));
      }
      row[4 * x + 3] = 255;
    }
  }
  return image;
}

SuperResolutionGPUWorkload::SuperResolutionGPUWorkload(const WorkloadOptions* options,
                                                       const std::string& photograph)
    : GPUWorkload(options, kName) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();
  model_path_ = kModelPath;
  overlap_ = 8;
  pre_queue_name_ = "SR.pre-ML";
  post_queue_name_ = "SR.post-ML";
  // The order matters: the tile steps and the output size need the network's patch size and
  // factor, and the kernels need the pitches that allocate() settles.
  load_network();
  load_image(photograph);
  buffers_->allocate();
  create_kernels();
}

SuperResolutionGPUWorkload::~SuperResolutionGPUWorkload() {
  // The back end's device buffers go before the session's device.
  interpreter_.reset();
  backend_.reset();
  network_.reset();
  model_.reset();
}

void SuperResolutionGPUWorkload::load_network() {
  model_ = asset_manager_->find(base::AssetPath(model_path_));
  network_ = ml::parse_tflite(model_->data, model_->length);
  // The two flags keep the tensors on the device: the import kernels write the network's input
  // buffer and the add kernels read its output buffer, with no copy through the host.
  backend_ = std::make_shared<ml::gpu::GPUBackend>(
      device_, network_, ml::gpu::kSkipInputUpload | ml::gpu::kSkipOutputDownload);
  interpreter_ = std::make_shared<ml::Interpreter>(network_, backend_);
  interpreter_->prepare();

  const std::vector<std::vector<int32_t>> input_shapes = backend_->input_shapes();
  const std::vector<std::vector<int32_t>> output_shapes = backend_->output_shapes();
  VELTRIX_CHECK(input_shapes.size() == 1 && output_shapes.size() == 1);
  VELTRIX_CHECK(input_shapes[0].size() == 4 && output_shapes[0].size() == 4);
  VELTRIX_CHECK(input_shapes[0][0] == 1 && input_shapes[0][3] == 3);
  input_patch_height_ = input_shapes[0][1];
  input_patch_width_ = input_shapes[0][2];
  VELTRIX_CHECK(input_patch_width_ > 0 && input_patch_height_ > 0);
  // Integer division hides a remainder, so the exact products are checked below: an output of 200
  // for a patch of 64 divides to 3, but 3 * 64 is 192.
  upscaling_factor_ = output_shapes[0][1] / input_patch_height_;
  VELTRIX_CHECK((output_shapes[0][2] / input_patch_width_) == upscaling_factor_);
  // The stitching reads exactly f x patch RGB values per tile.
  VELTRIX_CHECK(upscaling_factor_ > 0 &&
                output_shapes[0][1] == input_patch_height_ * upscaling_factor_ &&
                output_shapes[0][2] == input_patch_width_ * upscaling_factor_ &&
                output_shapes[0][3] == 3);
}

void SuperResolutionGPUWorkload::load_image(const std::string& photograph) {
  using thorium::kDevice;
  using thorium::kInput;
  using thorium::kOutput;
  const bool host_memory = device_->shares_host_memory();
  input_image_ = buffers_->add_image_buffer(kInput, thorium::kDeviceImageRGBA8, 2, true,
                                            host_memory, 0, 0, kRowAlignment);
  input_image_->host() = asset_manager_->find_image(base::AssetPath(photograph),
                                                    base::kImageFormatRGBA, kRowAlignment);
  image_width_ = input_image_->host().width();
  image_height_ = input_image_->host().height();
  // A patch no larger than the overlap gives no step through a larger
  // photograph, and the tiling would never end.
  step_x_ = tile_step(image_width_, input_patch_width_, overlap_);
  step_y_ = tile_step(image_height_, input_patch_height_, overlap_);
  VELTRIX_CHECK(step_x_ > 0 && step_y_ > 0);
  output_width_ = image_width_ * upscaling_factor_;
  output_height_ = image_height_ * upscaling_factor_;
  output_image_ =
      buffers_->add_image_buffer(kOutput, thorium::kDeviceImageRGBA8, 4, true, host_memory,
                                 output_width_, output_height_, kRowAlignment);
  const size_t pixels = static_cast<size_t>(output_width_) * static_cast<size_t>(output_height_);
  // The first tile reads this pair, so it is an input whose host zeros get uploaded. The device
  // pair below needs no initial values, because it is written before it is read.
  patch_sums_ = buffers_->add_buffer<float>(kInput, 0, 0);
  patch_counts_ = buffers_->add_buffer<int>(kInput, 0, 0);
  patch_sums_->resize_host(kChannels * pixels, 0.0f);
  patch_counts_->resize_host(pixels, 0);
  patch_sums_device_ = buffers_->add_buffer<float>(kDevice, 1, kChannels * pixels);
  patch_counts_device_ = buffers_->add_buffer<int>(kDevice, 1, pixels);
}

thorium::DeviceBuffer* SuperResolutionGPUWorkload::network_input() const {
  return backend_->input_buffers()[0];
}

thorium::DeviceBuffer* SuperResolutionGPUWorkload::network_output() const {
  return backend_->output_buffers()[0];
}

// Records an import and an add kernel per tile, because the tile's position is a fixed kernel
// argument, and one aggregate kernel for the whole output.
void SuperResolutionGPUWorkload::create_kernels() {
  const int32_t input_pitch = input_image_->stride() / 4;
  const int32_t output_pitch = output_image_->stride() / 4;
  const int32_t pw = input_patch_width_, ph = input_patch_height_, f = upscaling_factor_;
  const int32_t w = image_width_, h = image_height_;
  const int32_t ow = output_width_, oh = output_height_;
  const int32_t tile_w = pw * f, tile_h = ph * f;
  thorium::DeviceBuffer* ml_input = network_input();
  thorium::DeviceBuffer* ml_output = network_output();
  thorium::Buffer<float>* source_sums = patch_sums_;
  thorium::Buffer<int>* source_counts = patch_counts_;
  thorium::Buffer<float>* target_sums = patch_sums_device_;
  thorium::Buffer<int>* target_counts = patch_counts_device_;
  for (int32_t y : tile_origins(h, step_y_)) {
    for (int32_t x : tile_origins(w, step_x_)) {
      thorium::Kernel* import =
          kernels_->add_kernel("ml", "import_image_rgba_to_rgb_zero_to_one", pre_queue_name_,
                               input_image_, ml_input, pw, ph, w, h, input_pitch, x, y);
      import->set_global_size({static_cast<size_t>(pw), static_cast<size_t>(ph), 1});
      import_kernels_.push_back(import);
      // Scaled into output coordinates: with a factor of 4, the tile at x = 120 lands at 480.
      const int32_t tile_x = x * f, tile_y = y * f;
      thorium::Kernel* add = kernels_->add_kernel(
          "super_resolution", "add_inference_output", post_queue_name_, ml_output, source_sums,
          target_sums, source_counts, target_counts, tile_w, tile_h, ow, oh, tile_x, tile_y);
      // Covers the whole output, not just the tile, because the sums outside the tile must also be
      // carried from the source pair to the target pair.
      add->set_global_size({static_cast<size_t>(ow), static_cast<size_t>(oh), 1});
      add_kernels_.push_back(add);
      // The next tile reads what this one wrote. With one tile the result ends in the device pair,
      // with two it is back in the input pair.
      std::swap(source_sums, target_sums);
      std::swap(source_counts, target_counts);
    }
  }
  // After the swap the last tile's target pair is the source pair.
  final_sums_ = source_sums;
  aggregate_kernel_ =
      kernels_->add_kernel("super_resolution", "aggregate_inference_outputs", kName, source_sums,
                           source_counts, output_image_, ow, oh, output_pitch);
  aggregate_kernel_->set_global_size({static_cast<size_t>(ow), static_cast<size_t>(oh), 1});
}

void SuperResolutionGPUWorkload::reset() {
  const size_t pixels = static_cast<size_t>(output_width_) * static_cast<size_t>(output_height_);
  // From the second tile on, the input pair is itself overwritten, so it has to be zeroed and
  // uploaded again or old sums would carry over into the next run.
  patch_sums_->resize_host(kChannels * pixels, 0.0f);
  patch_counts_->resize_host(pixels, 0);
}

bool SuperResolutionGPUWorkload::optimize() {
  upload();
  thorium::Optimizer optimizer(device_);
  for (size_t tile = 0; tile < import_kernels_.size(); ++tile) {
    optimizer.add_kernel(import_kernels_[tile], nullptr, nullptr, kTuningIterations);
    optimizer.add_kernel(add_kernels_[tile], nullptr, nullptr, kTuningIterations);
  }
  optimizer.add_kernel(aggregate_kernel_, nullptr, nullptr, kTuningIterations);
  optimizer.run(false);
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

void SuperResolutionGPUWorkload::worker() {
  // The tiles share a single network input and output, so each must be imported, inferred and
  // added before the next import overwrites them. The order must also follow the buffer swaps made
  // in create_kernels().
  for (size_t tile = 0; tile < import_kernels_.size(); ++tile) {
    import_kernels_[tile]->dispatch(false);
    interpreter_->run(nullptr);
    add_kernels_[tile]->dispatch(false);
  }
  // The aggregate kernel is the one recorded under this name; the tile kernels are dispatched
  // singly above because the network runs between them.
  kernels_->execute(kName, false);
}

bool SuperResolutionGPUWorkload::validate() {
  auto cpu_backend = std::make_shared<ml::cpu::CPUBackend>(network_);
  ml::Interpreter cpu(network_, cpu_backend);
  cpu.prepare();

  const base::Image<unsigned char> rgb = base::convert_rgb(input_image_->host());
  const size_t pixels = static_cast<size_t>(output_width_) * static_cast<size_t>(output_height_);
  std::vector<float> result(kChannels * pixels, 0.0f);
  std::vector<int32_t> count(pixels, 0);
  const int f = upscaling_factor_;
  for (int y : tile_origins(image_height_, step_y_)) {
    for (int x : tile_origins(image_width_, step_x_)) {
      // Takes the patch at the unscaled origin; the range 0 to 1 matches the GPU import kernel's.
      ml::import_image(rgb, network_->input(0, 0), 0, x, y, true, 0.0f, 1.0f);
      cpu.run(nullptr);
      const ml::Tensor* out = network_->output(0, 0);
      // Adds in place, so one pair of vectors is enough here and nothing is swapped.
      accumulate_patch(out->data<float>(), out->shape()[1], out->shape()[2], x * f, y * f,
                       static_cast<size_t>(output_width_), static_cast<size_t>(output_height_),
                       result, count);
    }
  }
  const base::Image<unsigned char> reference =
      average_patches(result, count, static_cast<size_t>(output_width_),
                      static_cast<size_t>(output_height_), output_image_->host().alignment());
  // The result is held until the end, so the images are saved on a mismatch too.
  const bool ok = base::compare(reference, output_image_->host(), 4, 0.98f);
  if (options_->save_validation) {
    base::write_png(reference, "super-resolution-reference.png");
    base::write_png(output_image_->host(),
                    fmt::format("super-resolution-{}.png", device_->api_name()));
  }
  return ok;
}

}  // namespace veltrix
