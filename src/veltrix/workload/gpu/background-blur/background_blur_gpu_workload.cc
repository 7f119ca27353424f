/*
 * Blurs the background of photographs on the GPU and checks the pictures against a CPU
 * computation. The constructor loads the network first, because its tensor size fixes two of the
 * shared images, then declares and allocates the buffers and finally creates the kernels of each
 * photograph. optimize() uploads, tunes and records the queues, so it has to precede worker(),
 * which replays them by name around each network run. The intermediate images and the network's
 * buffers are shared by all photographs, so these must be processed strictly one after another.
 * validate() compares the host side of each output with a picture computed from the same decoded
 * photograph.
 */
#include "veltrix/workload/gpu/background-blur/background_blur_gpu_workload.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "base/asset.h"
#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/image/compare.h"
#include "base/image/gaussian_blur.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/workload/gpu/background-blur/background_blur_reference.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

constexpr const char* kName = "BackgroundBlurGPUWorkload";
constexpr int kAlignment = 256;
// The network's input and output stay on the device.
constexpr uint32_t kBackendFlags = 3;
// The device weights are built with this threshold and the reference weights with the one below,
// so the two sides need not use identical kernels. The comparison in validate() therefore works
// with a tolerance instead of asking for equal pixels.
constexpr float kBlurThreshold = 0.001f;
constexpr float kReferenceThreshold = 0.0f;
constexpr int kTolerance = 5;
// With the tolerance above, a 1000 x 1000 RGBA result has 4,000,000 samples, of which about 80,000
// may be off by more than 5 before the photograph fails.
constexpr float kFraction = 0.98f;
constexpr size_t kTuningIterations = 5;
// Work-group width of the blur passes.
constexpr int block_size = 256;

// The pitch of an image buffer in pixels.
int pitch(const thorium::ImageBuffer<unsigned char>* image, int bytes_per_pixel) {
  // The kernels take row steps in pixels, not bytes: a stride of 1280 bytes is a pitch of 320 for
  // RGBA and 1280 for a one-byte mask. The division is exact only if the stride is a multiple of
  // the pixel size.
  return image->stride() / bytes_per_pixel;
}

std::string shape_text(const std::vector<int32_t>& shape) {
  return fmt::format("{}", fmt::join(shape, " x "));
}

}  // namespace

BackgroundBlurGPUWorkload::BackgroundBlurGPUWorkload(const WorkloadOptions* options,
                                                     const std::vector<std::string>& images,
                                                     const std::string& model)
    : GPUWorkload(options, kName) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();

  num_images_ = static_cast<int>(images.size());
  // Refuses an empty list before the model is parsed; without a photograph the shared images below
  // would get the size 0 x 0.
  VELTRIX_CHECK(num_images_ > 0);
  pipelines_.resize(images.size());
  inputs_.resize(images.size());
  outputs_.resize(images.size());

  set_up_network(model);

  const bool shares_host_memory = device_->shares_host_memory();
  int max_width = 0, max_height = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    // Declared as 0 x 0 because the size is known only once the photograph is decoded into the
    // host side. The output, declared afterwards, takes its width and height from there.
    inputs_[i] = buffers_->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                            thorium::kMemoryReadOnly, true, shares_host_memory, 0,
                                            0, kAlignment);
    inputs_[i]->host() = base::AssetManager::instance()->find_image(
        base::AssetPath(images[i]), base::kImageFormatRGBA, kAlignment);
    const int width = inputs_[i]->host().width();
    const int height = inputs_[i]->host().height();
    outputs_[i] = buffers_->add_image_buffer(thorium::kOutput, thorium::kDeviceImageRGBA8,
                                             thorium::kMemoryWriteOnly, true, shares_host_memory,
                                             width, height, kAlignment);
    // Width and height are maximised separately, so the result may match no single photograph:
    // 4000 x 3000 and 3000 x 4000 give shared images of 4000 x 4000, in which both fit.
    max_width = std::max(max_width, width);
    max_height = std::max(max_height, height);
  }
  // Shared by all photographs, sized for the largest width and height.
  blurred_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                        thorium::kMemoryReadWrite, true, false, max_width,
                                        max_height, kAlignment);
  // Holds the result of the horizontal pass, which the vertical pass reads to fill blurred_. A
  // separate image is needed because a pass reads neighbours that it would otherwise have
  // overwritten already.
  horizontal_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                           thorium::kMemoryReadWrite, true, false, max_width,
                                           max_height, kAlignment);
  blur_weights_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  // The buffer is declared with size 0 and takes its length from this vector. create_kernels()
  // reads that length back as the kernel diameter, so the weights must be in place before it runs.
  blur_weights_->host() = base::gaussian_kernel(sigma_, kBlurThreshold);
  network_image_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                              thorium::kMemoryReadWrite, true, false, tensor_width_,
                                              tensor_height_, kAlignment);
  network_mask_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageR8,
                                             thorium::kMemoryReadWrite, true, false, tensor_width_,
                                             tensor_height_, kAlignment);
  full_mask_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageR8,
                                          thorium::kMemoryReadWrite, true, false, max_width,
                                          max_height, kAlignment);
  matte_ = buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                      thorium::kMemoryReadWrite, true, false, max_width, max_height,
                                      kAlignment);
  // Comes after the last buffer is declared and before create_kernels(), which reads the strides
  // of the images to compute the pitches it passes as kernel arguments.
  buffers_->allocate();

  create_kernels();
}

BackgroundBlurGPUWorkload::~BackgroundBlurGPUWorkload() {
  inputs_.clear();
  outputs_.clear();
  // The back end holds device buffers of the base's device, which the base
  // destroys after this body.
  interpreter_.reset();
  // The interpreter was built from both the back end and the network, and the back end from the
  // network, so they are released in the reverse order of set_up_network(). The model's bytes go
  // last, with the members.
  backend_.reset();
  network_.reset();
  pipelines_.clear();
}

// Loads the model, prepares it on the GPU and sets tensor_width_, tensor_height_ and classes_,
// which the buffers and kernels depend on. A model of another layout throws here, before any image
// buffer is declared.
void BackgroundBlurGPUWorkload::set_up_network(const std::string& model) {
  model_asset_ = base::AssetManager::instance()->find(base::AssetPath(model));
  network_ = ml::parse_tflite(model_asset_->data, model_asset_->length);
  backend_ = std::make_shared<ml::gpu::GPUBackend>(device_, network_, kBackendFlags);
  interpreter_ = std::make_shared<ml::Interpreter>(network_, backend_);
  interpreter_->prepare();

  const std::vector<int> input_shapes = network_->input(0, 0)->shape();
  const std::vector<int> output_shapes = network_->output(0, 0)->shape();
  VELTRIX_CHECK(input_shapes.size() == 4);
  VELTRIX_CHECK(output_shapes.size() == 4);
  VELTRIX_CHECK(input_shapes[0] == 1);
  VELTRIX_CHECK(output_shapes[0] == 1);
  VELTRIX_CHECK(input_shapes[3] == 3);
  // The shape is batch, height, width, channels, so the width is at index 2: an input of 1 x 256 x
  // 512 x 3 gives a width of 512 and a height of 256.
  tensor_width_ = input_shapes[2];
  tensor_height_ = input_shapes[1];
  // The score map must have the resolution of the input, since create_kernels() uses one pair of
  // sizes both for filling the input and for exporting the mask.
  VELTRIX_CHECK(tensor_width_ == output_shapes[2]);
  VELTRIX_CHECK(tensor_height_ == output_shapes[1]);

  // The kernels write the back end's first input buffer and read its first
  // output buffer as the declared tensors: the back end takes its inputs
  // from the first operator and its outputs from the operators nobody
  // consumes, which need not be the declared ones.
  const std::vector<std::vector<int32_t>> gpu_inputs = backend_->input_shapes();
  const std::vector<std::vector<int32_t>> gpu_outputs = backend_->output_shapes();
  // The emptiness test has to come first, as it guards the access to element 0. Further inputs or
  // outputs of the back end are not compared.
  const bool input_matches = !gpu_inputs.empty() && gpu_inputs[0] == input_shapes;
  const bool output_matches = !gpu_outputs.empty() && gpu_outputs[0] == output_shapes;
  if (!input_matches || !output_matches) {
    const std::string condition = fmt::format(
        "the GPU back end's tensors of {} (input {}, output {}) equal the declared ones "
        "(input {}, output {})",
        model, gpu_inputs.empty() ? "none" : shape_text(gpu_inputs[0]),
        gpu_outputs.empty() ? "none" : shape_text(gpu_outputs[0]), shape_text(input_shapes),
        shape_text(output_shapes));
    throw CheckException(condition.c_str(), __FILE__, __LINE__);
  }
  // Index 3 exists because the shape was just found equal to output_shapes, which was checked to
  // have four dimensions.
  classes_ = gpu_outputs[0][3];
}

// Creates eight kernels per photograph, each with that photograph's sizes bound as arguments.
// Within a queue they are added in the order of their data: a kernel that reads an image follows
// the one that writes it.
void BackgroundBlurGPUWorkload::create_kernels() {
  // Element 0 of both lists is what set_up_network() compared with the declared tensors; these
  // kernels rely on that check having passed.
  thorium::DeviceBuffer* network_input = backend_->input_buffers()[0];
  thorium::DeviceBuffer* network_output = backend_->output_buffers()[0];
  const int tw = tensor_width_, th = tensor_height_;
  const size_t tws = static_cast<size_t>(tw), ths = static_cast<size_t>(th);
  const int image_pitch = pitch(network_image_, 4);
  const int network_mask_pitch = pitch(network_mask_, 1);
  // Pitches of the shared images follow from the widest photograph, not from the one being
  // processed. With photographs 3000 and 4000 pixels wide, the narrower one still steps at least
  // 4000 pixels per row here, so w must not be used in place of a pitch.
  const int full_mask_pitch = pitch(full_mask_, 1);
  const int blurred_pitch = pitch(blurred_, 4);
  const int horizontal_pitch = pitch(horizontal_, 4);
  const int matte_pitch = pitch(matte_, 4);
  const int classes = classes_;

  for (size_t i = 0; i < pipelines_.size(); ++i) {
    Pipeline& p = pipelines_[i];
    // The index keeps the queues of the photographs apart, for example BB.pre-ML-0 and
    // BB.pre-ML-1. worker() runs them by these stored names.
    p.pre_network_queue = fmt::format("BB.pre-ML-{}", i);
    p.post_network_queue = fmt::format("BB.post-ML-{}", i);
    const int w = inputs_[i]->host().width(), h = inputs_[i]->host().height();
    const size_t ws = static_cast<size_t>(w), hs = static_cast<size_t>(h);
    const int input_pitch = pitch(inputs_[i], 4);
    const int output_pitch = pitch(outputs_[i], 4);

    p.bilinear_rgba =
        kernels_->add_kernel("scaling", "bilinear_rgba", p.pre_network_queue, inputs_[i], w, h,
                             input_pitch, network_image_, tw, th, image_pitch);
    // The global size is that of the image being written, one work item per destination pixel: the
    // tensor's size here, the photograph's size for the later upscaling.
    p.bilinear_rgba->set_global_size({tws, ths, 1});
    p.import_image = kernels_->add_kernel("ml", "import_image_rgba_to_rgb", p.pre_network_queue,
                                          network_image_, network_input, tw, th, image_pitch);
    p.import_image->set_global_size({tws, ths, 1});

    const int kernel_diameter = static_cast<int>(blur_weights_->size());
    // A kernel of 256 weights still passes, one of 257 throws. A larger sigma_ or a smaller
    // threshold lengthens the kernel and can trip this check.
    VELTRIX_CHECK(block_size >= kernel_diameter);
    // Group-local memory in bytes, at four bytes per item. A diameter of 91 gives (91 + 256) * 4 =
    // 1388 bytes for slot 0 and 91 * 4 = 364 bytes for the weights in slot 1.
    const uint32_t staged_bytes = static_cast<uint32_t>((kernel_diameter + block_size) * 4);
    const uint32_t weight_bytes = static_cast<uint32_t>(kernel_diameter * 4);
    p.convolve_horizontal = kernels_->add_kernel(
        "photo_filter", "convolve_horizontal_wide", p.post_network_queue, w, h, inputs_[i],
        input_pitch, horizontal_, horizontal_pitch, blur_weights_, kernel_diameter);
    p.convolve_horizontal->set_global_size({ws, hs, 1});
    p.convolve_horizontal->set_shared_memory(staged_bytes, 0);
    p.convolve_horizontal->set_shared_memory(weight_bytes, 1);
    p.convolve_horizontal->set_local_size({static_cast<size_t>(block_size), 1, 1});
    p.convolve_horizontal->prepare();
    p.convolve_vertical = kernels_->add_kernel(
        "photo_filter", "convolve_vertical_wide", p.post_network_queue, w, h, horizontal_,
        horizontal_pitch, blurred_, blurred_pitch, blur_weights_, kernel_diameter);
    p.convolve_vertical->set_global_size({ws, hs, 1});
    p.convolve_vertical->set_shared_memory(staged_bytes, 0);
    p.convolve_vertical->set_shared_memory(weight_bytes, 1);
    // The group is a column here and a row in the horizontal pass, so it always lies along the
    // direction of the convolution. The local memory is sized for this shape, which is why
    // optimize() leaves both blur kernels out of the tuning.
    p.convolve_vertical->set_local_size({1, static_cast<size_t>(block_size), 1});
    p.convolve_vertical->prepare();

    p.export_image =
        kernels_->add_kernel("ml", "export_image_grayscale", p.post_network_queue, network_output,
                             network_mask_, tw, th, network_mask_pitch, classes);
    p.export_image->set_global_size({tws, ths, 1});
    p.bilinear_grayscale =
        kernels_->add_kernel("scaling", "bilinear_grayscale", p.post_network_queue, network_mask_,
                             tw, th, network_mask_pitch, full_mask_, w, h, full_mask_pitch);
    p.bilinear_grayscale->set_global_size({ws, hs, 1});
    // First step that needs both branches: the colours from the blur passes and the upscaled mask
    // as alpha. The composite then lays this matte over the untouched photograph, so it has to
    // come last.
    p.replace_alpha =
        kernels_->add_kernel("photo_filter", "replace_alpha", p.post_network_queue, w, h, blurred_,
                             blurred_pitch, full_mask_, full_mask_pitch, matte_, matte_pitch);
    p.replace_alpha->set_global_size({ws, hs, 1});
    p.composite =
        kernels_->add_kernel("photo_filter", "composite", p.post_network_queue, w, h, inputs_[i],
                             input_pitch, matte_, matte_pitch, outputs_[i], output_pitch);
    p.composite->set_global_size({ws, hs, 1});
  }
}

bool BackgroundBlurGPUWorkload::optimize() {
  // Puts the photographs and weights on the device before the tuning runs the kernels that read
  // them.
  upload();
  thorium::Optimizer optimizer(device_);
  for (const Pipeline& p : pipelines_)
    for (thorium::Kernel* kernel : {p.bilinear_rgba, p.import_image, p.export_image,
                                    p.bilinear_grayscale, p.replace_alpha, p.composite})
      optimizer.add_kernel(kernel, nullptr, nullptr, kTuningIterations);
  optimizer.run(false);
  // Left empty, the list selects every queue. Recording comes after the tuning so that the
  // recorded queues use the group sizes it chose.
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

void BackgroundBlurGPUWorkload::worker() {
  for (const Pipeline& p : pipelines_) {
    kernels_->execute(p.pre_network_queue, false);
    // Takes no host data: the input was written on the device by import_image in the queue before,
    // and the scores stay there for export_image in the queue after.
    interpreter_->run(nullptr);
    kernels_->execute(p.post_network_queue, false);
  }
}

base::Image<unsigned char> BackgroundBlurGPUWorkload::reference(size_t i,
                                                                base::Image<unsigned char>* alpha) {
  // Sets up a new CPU back end on each call, over the same network object as the GPU one.
  // validate() prepares one interpreter and reuses it for its whole loop instead.
  auto cpu_backend = std::make_shared<ml::cpu::CPUBackend>(network_);
  ml::Interpreter cpu(network_, cpu_backend);
  cpu.prepare();
  const base::Image<unsigned char>& photo = inputs_[i]->host();
  base::Image<unsigned char> mask = photo_background_mask(*network_, cpu, photo);
  base::Image<unsigned char> result =
      blur_background(photo, mask, base::gaussian_kernel(sigma_, kReferenceThreshold));
  // Moved out only after blur_background() has read the mask.
  if (alpha) *alpha = std::move(mask);
  return result;
}

bool BackgroundBlurGPUWorkload::validate() {
  auto cpu_backend = std::make_shared<ml::cpu::CPUBackend>(network_);
  ml::Interpreter cpu(network_, cpu_backend);
  cpu.prepare();
  const std::vector<float> weights = base::gaussian_kernel(sigma_, kReferenceThreshold);
  bool valid = true;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const base::Image<unsigned char>& photo = inputs_[i]->host();
    const base::Image<unsigned char> expected =
        blur_background(photo, photo_background_mask(*network_, cpu, photo), weights);
    const base::Image<unsigned char>& result = outputs_[i]->host();
    // compare() stands on the left of && so that it still runs after an earlier mismatch; swapped,
    // the first failure would skip the remaining comparisons.
    valid = base::compare(expected, result, kTolerance, kFraction) && valid;
    if (options()->save_validation) {
      // The result's name carries the API and the reference's does not, so runs with different
      // APIs in one directory keep their own results but overwrite the same reference.
      base::write_png(result, fmt::format("background-blur-{}-{}.png", i, device_->api_name()));
      base::write_png(expected, fmt::format("background-blur-reference-{}.png", i));
    }
  }
  return valid;
}

}  // namespace veltrix
