#include "veltrix/workload/gpu/face_tracking_gpu_workload.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "base/asset_manager.h"
#include "base/image/bilinear.h"
#include "base/image/box_resize.h"
#include "base/image/compare.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/json.h"
#include "base/logging.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/workload/gpu/face-tracking/face_tracking_reference.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

constexpr const char* kName = "FaceTrackingGPUWorkload";
constexpr const char* kPreQueue = "FT.pre-ML";
constexpr int kFrameAlignment = 256;
constexpr int kDecodeAlignment = 1;
constexpr int kOutputAlignment = 1;
constexpr int kFrameSize = 640;
// The GPU back end leaves the network's input to the import kernel and its
// outputs on the device.
constexpr uint32_t kBackendFlags = 3;
constexpr int kTolerance = 2;
constexpr float kFraction = 0.99f;

}  // namespace

FaceTrackingGPUWorkload::FaceTrackingGPUWorkload(const WorkloadOptions* options,
                                                 const std::vector<std::string>& frames,
                                                 const std::string& eye, const std::string& nose,
                                                 const std::string& mouth)
    : GPUWorkload(options, kName), num_frames_(frames.size()) {
  VELTRIX_CHECK(num_frames_ > 0);
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernel_manager_ = opencl.kernels();
  input_frames_.resize(num_frames_);
  output_frames_.resize(num_frames_);
  detection_counts_.resize(num_frames_);
  descriptors_.resize(num_frames_);
  frame_kernels_.resize(num_frames_);

  model_ = asset_manager_->find(base::AssetPath(kModel));
  load_anchors();
  create_detection_buffers();
  load_frames(frames);
  load_overlays(eye, nose, mouth);
  reset_counts();
  reset_descriptors();
  buffers_->allocate();
  create_network();
  create_kernels();
}

FaceTrackingGPUWorkload::~FaceTrackingGPUWorkload() {
  frame_kernels_.clear();
  input_frames_.clear();
  output_frames_.clear();
  detection_counts_.clear();
  descriptors_.clear();
  // The back end's device buffers live on the base's device: gone first.
  interpreter_.reset();
  backend_.reset();
  network_.reset();
  model_.reset();
}

uint32_t FaceTrackingGPUWorkload::scratch_slots(uint32_t anchors) {
  uint32_t slots = 1;
  if (anchors == 0) return 0;
  while (slots < anchors && slots != 0) slots <<= 1;
  return slots;
}

bool FaceTrackingGPUWorkload::takes_area_path(int width, int height) {
  return static_cast<float>(width) / static_cast<float>(kFrameSize) > 2.0f ||
         static_cast<float>(height) / static_cast<float>(kFrameSize) > 2.0f;
}

base::Image<unsigned char> FaceTrackingGPUWorkload::fit_frame(
    const base::Image<unsigned char>& decoded) {
  const int src_width = decoded.width();
  const int src_height = decoded.height();
  const int width_ = kFrameSize;
  const int height_ = kFrameSize;
  VELTRIX_CHECK(src_width >= width_ || src_height >= height_);
  base::Image<unsigned char> frame(width_, height_, decoded.format(), decoded.alignment());
  if (takes_area_path(src_width, src_height))
    base::box_resize(frame, decoded, {0, height_}, false);
  else
    // Four channels take the portable body.
    base::bilinear(decoded, frame, {0, height_});
  return frame;
}

void FaceTrackingGPUWorkload::load_anchors() {
  anchors_ = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  const json::Value list = json::parse(asset_manager_->find(base::AssetPath(kAnchors)));
  num_anchors_ = static_cast<int>(list.size());
  std::vector<float>& host = anchors_->host();
  host.resize(4 * static_cast<size_t>(num_anchors_));
  for (size_t i = 0; i < static_cast<size_t>(num_anchors_); ++i) {
    const json::Value anchor = list[i];
    host[4 * i] = anchor["x1"].get<float>();
    host[4 * i + 1] = anchor["y1"].get<float>();
    host[4 * i + 2] = anchor["x2"].get<float>();
    host[4 * i + 3] = anchor["y2"].get<float>();
  }
}

void FaceTrackingGPUWorkload::create_detection_buffers() {
  for (size_t i = 0; i < num_frames_; ++i) {
    detection_counts_[i] =
        buffers_->add_buffer<unsigned int>(thorium::kInput, thorium::kMemoryReadWrite, 0);
    descriptors_[i] =
        buffers_->add_buffer<unsigned int>(thorium::kInput, thorium::kMemoryReadWrite, 0);
  }
  const size_t anchors = static_cast<size_t>(num_anchors_);
  detections_ = buffers_->add_buffer<unsigned int>(thorium::kDevice, thorium::kMemoryReadWrite,
                                                   descriptor_size_ * anchors);
  reduction_scratch_ = buffers_->add_buffer<unsigned int>(
      thorium::kDevice, thorium::kMemoryReadWrite,
      descriptor_size_ * scratch_slots(static_cast<uint32_t>(num_anchors_)));
}

void FaceTrackingGPUWorkload::load_frames(const std::vector<std::string>& frames) {
  const bool shares_host_memory = device_->shares_host_memory();
  for (size_t i = 0; i < num_frames_; ++i) {
    input_frames_[i] = buffers_->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                                  thorium::kMemoryReadOnly, true,
                                                  shares_host_memory, 0, 0, kFrameAlignment);
    input_frames_[i]->host() = fit_frame(asset_manager_->find_image(
        base::AssetPath(frames[i]), base::kImageFormatRGBA, kDecodeAlignment));
    output_frames_[i] = buffers_->add_image_buffer(
        thorium::kOutput, thorium::kDeviceImageRGBA8, thorium::kMemoryWriteOnly, true,
        shares_host_memory, width_, height_, kOutputAlignment);
  }
  const base::Image<unsigned char>& first = input_frames_[0]->host();
  pitch_ = static_cast<int>(static_cast<unsigned>(first.stride()) /
                            static_cast<unsigned>(first.channels()));
}

void FaceTrackingGPUWorkload::load_overlays(const std::string& eye, const std::string& nose,
                                            const std::string& mouth) {
  const bool shares_host_memory = device_->shares_host_memory();
  thorium::ImageBuffer<unsigned char>** targets[] = {&eye_image_, &nose_image_, &mouth_image_};
  const std::string* paths[] = {&eye, &nose, &mouth};
  for (size_t k = 0; k < 3; ++k) {
    *targets[k] = buffers_->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                             thorium::kMemoryReadOnly, true, shares_host_memory, 0,
                                             0, kFrameAlignment);
    (*targets[k])->host() = asset_manager_->find_image(base::AssetPath(*paths[k]),
                                                       base::kImageFormatRGBA, kFrameAlignment);
  }
}

void FaceTrackingGPUWorkload::create_network() {
  network_ = ml::parse_tflite(model_->data, model_->length);
  backend_ = std::make_shared<ml::gpu::GPUBackend>(device_, network_, kBackendFlags);
  interpreter_ = std::make_shared<ml::Interpreter>(network_, backend_);
  interpreter_->prepare();

  // The back end takes the first operator's input and the outputs nobody
  // consumes, in operator order; the kernels and the reference rely on the
  // declared ones. Where they differ, or the import and decode kernels
  // would pass the ends of the tensors, the model does not fit.
  const std::vector<ml::Tensor*> outputs = network_->outputs(0);
  const std::vector<std::vector<int32_t>> gpu_outputs = backend_->output_shapes();
  const std::vector<std::vector<int32_t>> gpu_inputs = backend_->input_shapes();
  bool gpu_shapes_match_model = gpu_outputs.size() == outputs.size() && outputs.size() >= 3 &&
                                gpu_inputs.size() >= 1 &&
                                gpu_inputs[0] == network_->input(0, 0)->shape() &&
                                gpu_inputs[0] == std::vector<int32_t>{1, height_, width_, 3};
  for (size_t k = 0; gpu_shapes_match_model && k < outputs.size(); ++k)
    gpu_shapes_match_model = gpu_outputs[k] == outputs[k]->shape();
  if (gpu_shapes_match_model)
    gpu_shapes_match_model = outputs[1]->elements() == 2 * num_anchors_ &&
                             outputs[2]->elements() == 10 * num_anchors_;
  if (!gpu_shapes_match_model)
    LOG(ERROR) << fmt::format(
        "{}: the GPU back end's input and outputs differ from the model's declared ones, or "
        "the model does not take a {} x {} x 3 frame and give 2 scores and 10 landmark values "
        "for each of {} anchors",
        kModel, width_, height_, num_anchors_);
  VELTRIX_CHECK(gpu_shapes_match_model);
}

void FaceTrackingGPUWorkload::create_kernels() {
  thorium::DeviceBuffer* ml_input = backend_->input_buffers()[0];
  const std::vector<thorium::DeviceBuffer*> ml_outputs = backend_->output_buffers();
  const size_t n = static_cast<size_t>(num_anchors_);
  const size_t w = static_cast<size_t>(width_);
  const size_t h = static_cast<size_t>(height_);
  const auto pitch_of = [](const thorium::ImageBuffer<unsigned char>* image) {
    return static_cast<int>(static_cast<unsigned>(image->host().stride()) /
                            static_cast<unsigned>(image->host().channels()));
  };
  const auto size_of = [](const thorium::ImageBuffer<unsigned char>* image, bool width) {
    return width ? image->host().width() : image->host().height();
  };
  for (size_t i = 0; i < num_frames_; ++i) {
    FrameKernels& k = frame_kernels_[i];
    k.queue_name = fmt::format("FT.post-ML-{}", i);
    k.import_kernel = kernel_manager_->add_kernel("ml", "import_image_rgba_to_rgb", kPreQueue,
                                                  input_frames_[i], ml_input, width_, height_,
                                                  pitch_);
    k.import_kernel->set_global_size({w, h, 1});
    k.decode_kernel = kernel_manager_->add_kernel(
        "face_tracking", "decode_anchors", k.queue_name, width_, height_, anchors_, num_anchors_,
        ml_outputs[0], ml_outputs[1], ml_outputs[2], threshold_, detections_,
        detection_counts_[i]);
    k.decode_kernel->set_global_size({n, 1, 1});
    k.descriptor_kernel =
        kernel_manager_->add_kernel("face_tracking", "face_descriptors", k.queue_name,
                                    detection_counts_[i], detections_, reduction_scratch_,
                                    descriptors_[i]);
    k.descriptor_kernel->set_global_size({n, 1, 1});
    k.filter_kernel = kernel_manager_->add_kernel(
        "face_tracking", "apply_filter", k.queue_name, input_frames_[i], output_frames_[i],
        width_, height_, pitch_, detection_counts_[i], descriptors_[i], eye_image_,
        size_of(eye_image_, true), size_of(eye_image_, false), pitch_of(eye_image_),
        nose_image_, size_of(nose_image_, true), size_of(nose_image_, false),
        pitch_of(nose_image_), mouth_image_, size_of(mouth_image_, true),
        size_of(mouth_image_, false), pitch_of(mouth_image_));
    k.filter_kernel->set_global_size({w, h, 1});
  }
}

void FaceTrackingGPUWorkload::reset_counts() {
  for (thorium::Buffer<unsigned int>* count : detection_counts_) count->resize_host(1, 0);
}

void FaceTrackingGPUWorkload::reset_descriptors() {
  for (thorium::Buffer<unsigned int>* descriptor : descriptors_)
    descriptor->resize_host(descriptor_size_, 0);
}

void FaceTrackingGPUWorkload::reset() {
  reset_counts();
  reset_descriptors();
}

bool FaceTrackingGPUWorkload::check_decode_anchors(thorium::Kernel*, const thorium::LocalSize&) {
  reset_counts();
  for (thorium::Buffer<unsigned int>* count : detection_counts_) count->write();
  return true;
}

bool FaceTrackingGPUWorkload::check_face_descriptors(thorium::Kernel*,
                                                     const thorium::LocalSize&) {
  reset_descriptors();
  for (thorium::Buffer<unsigned int>* descriptor : descriptors_) descriptor->write();
  return true;
}

bool FaceTrackingGPUWorkload::optimize() {
  using namespace std::placeholders;
  // A cached size dispatches its kernel once without the check: the counts
  // and descriptors those runs add to must already be zero on the device,
  // or a count left in device memory sends face_descriptors past the
  // records.
  check_decode_anchors(nullptr, {});
  check_face_descriptors(nullptr, {});
  thorium::Optimizer optimizer(device_);
  for (const FrameKernels& k : frame_kernels_) {
    optimizer.add_kernel(k.import_kernel, nullptr, nullptr, 5);
    optimizer.add_kernel(k.decode_kernel,
                         std::bind(&FaceTrackingGPUWorkload::check_decode_anchors, this, _1, _2),
                         nullptr, 1);
    optimizer.add_kernel(k.descriptor_kernel,
                         std::bind(&FaceTrackingGPUWorkload::check_face_descriptors, this, _1, _2),
                         nullptr, 1);
    optimizer.add_kernel(k.filter_kernel, nullptr, nullptr, 5);
  }
  optimizer.run(false);
  std::vector<std::string> every_queue;
  kernel_manager_->enqueue(every_queue);
  return true;
}

void FaceTrackingGPUWorkload::worker() {
  for (const FrameKernels& k : frame_kernels_) {
    k.import_kernel->dispatch(false);
    interpreter_->run(nullptr);
    kernel_manager_->execute(k.queue_name, false);
  }
}

bool FaceTrackingGPUWorkload::validate() {
  FaceTrackingReference reference(network_, anchors_->host(), threshold_, eye(), nose(), mouth());
  bool valid = true;
  for (size_t i = 0; i < num_frames_; ++i) {
    const base::Image<unsigned char> expected = reference.reference(input_frames_[i]->host());
    const base::Image<unsigned char>& result = output_frames_[i]->host();
    if (!base::compare(expected, result, kTolerance, kFraction)) valid = false;
    if (options()->save_validation) {
      // A failed write leaves the outcome to the comparison.
      base::write_png(result, fmt::format("face-tracking-{}-{}.png", i, device_->api_name()));
      base::write_png(expected, fmt::format("face-tracking-reference-{}.png", i));
    }
  }
  return valid;
}

}  // namespace veltrix
