// Workload 305, face tracking: ten photographs fitted to 640 x 640, a face
// detection network on the GPU back end, and the workload's own kernels
// that decode the landmarks of every anchor passing the score threshold,
// sum them, and draw the eye, nose and mouth pictures at their mean.
// Validated frame by frame against FaceTrackingReference.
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
#include "thorium/optimizer_cache.h"
#include "veltrix/workload/gpu_workload.h"

namespace ml {
class Interpreter;
class Network;
namespace gpu {
class GPUBackend;
}
}  // namespace ml

namespace veltrix {

class FaceTrackingGPUWorkload : public GPUWorkload {
 public:
  static constexpr const char* kModel = "workload/gpu/face-tracking/retinaface_f32.tflite";
  static constexpr const char* kAnchors = "workload/gpu/face-tracking/anchors.json";

  // A frame's four kernels and the name of its post-network queue.
  struct FrameKernels {
    thorium::Kernel* import_kernel = nullptr;
    thorium::Kernel* decode_kernel = nullptr;
    thorium::Kernel* descriptor_kernel = nullptr;
    thorium::Kernel* filter_kernel = nullptr;
    std::string queue_name;
  };

  // Loads the model, the anchors, every frame (fit_frame) and the three
  // overlays (RGBA), allocates the buffers, prepares the GPU back end and
  // creates the kernels. Fails a check for no frames or a frame fit_frame
  // refuses, and the check "gpu_shapes_match_model" when the back end's
  // input or outputs differ from the model's declared ones (logged with
  // the model's name); missing assets, a malformed anchors file (an empty
  // one leaves no room for detections), model and device failures throw.
  FaceTrackingGPUWorkload(const WorkloadOptions* options, const std::vector<std::string>& frames,
                          const std::string& eye, const std::string& nose,
                          const std::string& mouth);
  ~FaceTrackingGPUWorkload() override;

  int id() const override { return 305; }
  // Images (20).
  int unit() const override { return 20; }
  uint64_t work() const override { return num_frames_; }

  // Zeroes the detection counts and descriptors (sent by upload).
  void reset() override;
  // Per frame: the import kernel, the network, the frame's post queue; each
  // waits for the last.
  void worker() override;
  // Zeroes the detection counts and descriptors on the device, then tunes
  // the four kernels of every frame (cached sizes run once, unchecked) and
  // records the queues. Returns true.
  bool optimize() override;
  // Each downloaded frame against the reference (tolerance 2 on 99 % of
  // the samples); every frame is compared. With the write-outputs flag,
  // writes "face-tracking-<i>-<api>.png" and "face-tracking-reference-<i>.png"
  // per frame, whatever the comparison.
  bool validate() override;

  // The 640 x 640 frame of a decoded photograph: a centre-cropped area mean
  // when either side is more than twice 640, else a bilinear stretch. Fails
  // the check "src_width >= width_ || src_height >= height_" when both
  // sides are below 640.
  static base::Image<unsigned char> fit_frame(const base::Image<unsigned char>& decoded);
  // Whether fit_frame takes the area path for a photograph of this size.
  static bool takes_area_path(int width, int height);
  // The smallest power of two not below `anchors` (32-bit, 0 for 0): the
  // reduction scratch holds 14 values per slot.
  static uint32_t scratch_slots(uint32_t anchors);

  size_t num_frames() const { return num_frames_; }
  int num_anchors() const { return num_anchors_; }
  int pitch() const { return pitch_; }
  float threshold() const { return threshold_; }
  const std::vector<FrameKernels>& frame_kernels() const { return frame_kernels_; }
  thorium::ImageBuffer<unsigned char>* input_frame(size_t i) const { return input_frames_[i]; }
  thorium::ImageBuffer<unsigned char>* output_frame(size_t i) const { return output_frames_[i]; }
  thorium::Buffer<unsigned int>* descriptor(size_t i) const { return descriptors_[i]; }
  thorium::Buffer<unsigned int>* detection_count(size_t i) const { return detection_counts_[i]; }
  thorium::Buffer<unsigned int>* reduction_scratch() const { return reduction_scratch_; }
  thorium::Buffer<unsigned int>* detections() const { return detections_; }
  thorium::Buffer<float>* anchors() const { return anchors_; }
  const base::Image<unsigned char>& eye() const { return eye_image_->host(); }
  const base::Image<unsigned char>& nose() const { return nose_image_->host(); }
  const base::Image<unsigned char>& mouth() const { return mouth_image_->host(); }
  const std::shared_ptr<ml::Network>& network() const { return network_; }
  thorium::KernelManager* kernel_manager() const { return kernel_manager_; }

 private:
  void load_anchors();
  void create_detection_buffers();
  void load_frames(const std::vector<std::string>& frames);
  void load_overlays(const std::string& eye, const std::string& nose, const std::string& mouth);
  void create_network();
  void create_kernels();
  void reset_counts();
  void reset_descriptors();
  bool check_decode_anchors(thorium::Kernel* kernel, const thorium::LocalSize& size);
  bool check_face_descriptors(thorium::Kernel* kernel, const thorium::LocalSize& size);

  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernel_manager_ = nullptr;

  size_t num_frames_ = 0;
  int width_ = 640;
  int height_ = 640;
  int pitch_ = 0;
  float threshold_ = 0.85f;
  size_t descriptor_size_ = 14;
  std::shared_ptr<base::Asset> model_;
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::gpu::GPUBackend> backend_;
  std::shared_ptr<ml::Interpreter> interpreter_;
  thorium::Buffer<float>* anchors_ = nullptr;
  int num_anchors_ = 0;
  std::vector<thorium::ImageBuffer<unsigned char>*> input_frames_;
  std::vector<thorium::ImageBuffer<unsigned char>*> output_frames_;
  thorium::ImageBuffer<unsigned char>* eye_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* nose_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* mouth_image_ = nullptr;
  std::vector<thorium::Buffer<unsigned int>*> detection_counts_;
  std::vector<thorium::Buffer<unsigned int>*> descriptors_;
  thorium::Buffer<unsigned int>* detections_ = nullptr;
  thorium::Buffer<unsigned int>* reduction_scratch_ = nullptr;
  std::vector<FrameKernels> frame_kernels_;
};

}  // namespace veltrix
