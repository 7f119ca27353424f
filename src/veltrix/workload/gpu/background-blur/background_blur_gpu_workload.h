// Workload 302 of the GPU section: for each photograph, a segmentation
// network on the inference engine's GPU back end finds the background, a
// wide Gaussian blurs the photograph, and the blurred pixels replace the
// background ones. Everything between the decoded photograph and the result
// stays on the device: per photograph one recorded queue before the
// network (resize, import into the network's input buffer) and one after
// it (two blur passes, mask export and resize, matte, composite).
// Validated against the same steps on the CPU (the CPU back end over the
// same network and the image library).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu_workload.h"

namespace base {
class Asset;
}
namespace ml {
class Network;
class Interpreter;
namespace gpu {
class GPUBackend;
}
}  // namespace ml

namespace veltrix {

class BackgroundBlurGPUWorkload : public GPUWorkload {
 public:
  static constexpr const char* kCatalogueModel =
      "workload/gpu/background-blur/deeplabv3_mobilenetv2_landscape_f32.tflite";

  // The kernels and queues of one photograph.
  struct Pipeline {
    thorium::Kernel* bilinear_rgba = nullptr;
    thorium::Kernel* import_image = nullptr;
    thorium::Kernel* convolve_horizontal = nullptr;
    thorium::Kernel* convolve_vertical = nullptr;
    thorium::Kernel* export_image = nullptr;
    thorium::Kernel* bilinear_grayscale = nullptr;
    thorium::Kernel* replace_alpha = nullptr;
    thorium::Kernel* composite = nullptr;
    std::string pre_network_queue;   // "BB.pre-ML-<i>"
    std::string post_network_queue;  // "BB.post-ML-<i>"
  };

  // Parses `model` (an asset; a float network with input 1 x th x tw x 3
  // and output 1 x th x tw x C, class 0 the background), prepares it on the
  // GPU back end of the workload's device, decodes every photograph (RGBA,
  // rows of 256 bytes), creates the buffers and the kernels. Fails the
  // checks "num_images_ > 0", the input and output shape checks, a check
  // naming the model when the GPU back end's tensors are not the declared
  // ones, and "block_size >= kernel_diameter"; missing assets, the device
  // and the programs throw their own errors.
  BackgroundBlurGPUWorkload(const WorkloadOptions* options, const std::vector<std::string>& images,
                            const std::string& model = kCatalogueModel);
  // Releases the network's back end before the base releases the device.
  ~BackgroundBlurGPUWorkload() override;

  int id() const override { return 302; }
  // Images (20).
  int unit() const override { return 20; }
  uint64_t work() const override { return static_cast<uint64_t>(num_images_); }

  // Per photograph: the pre-network queue, the network, the post-network
  // queue, each waited for.
  void worker() override;
  // Uploads, tunes six kernels per photograph (the blur passes keep their
  // groups of 256) and records every queue. Returns true.
  bool optimize() override;
  // Every photograph against its CPU reference (tolerance 5 on 98 % of the
  // samples); every one is compared. With the options' save_validation
  // flag, writes "background-blur-<i>-<api>.png" and
  // "background-blur-reference-<i>.png" per photograph.
  bool validate() override;

  // The expected output of photograph i (the CPU reference); `alpha`, when
  // given, receives its background mask at the photograph's size.
  base::Image<unsigned char> reference(size_t i, base::Image<unsigned char>* alpha = nullptr);

  int num_images() const { return num_images_; }
  int tensor_width() const { return tensor_width_; }
  int tensor_height() const { return tensor_height_; }
  int classes() const { return classes_; }
  const Pipeline& pipeline(size_t i) const { return pipelines_[i]; }
  thorium::KernelManager* kernel_manager() const { return kernels_; }
  thorium::ImageBuffer<unsigned char>* input(size_t i) const { return inputs_[i]; }
  thorium::ImageBuffer<unsigned char>* output(size_t i) const { return outputs_[i]; }
  thorium::ImageBuffer<unsigned char>* blurred_image() const { return blurred_; }
  thorium::ImageBuffer<unsigned char>* network_image() const { return network_image_; }
  thorium::ImageBuffer<unsigned char>* network_mask() const { return network_mask_; }
  thorium::ImageBuffer<unsigned char>* full_mask() const { return full_mask_; }
  thorium::Buffer<float>* blur_weights() const { return blur_weights_; }

 private:
  void set_up_network(const std::string& model);
  void create_kernels();

  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  int num_images_ = 0;
  float sigma_ = 15.0f;
  int tensor_width_ = 0;
  int tensor_height_ = 0;
  int classes_ = 0;

  // The model's bytes live as long as the network.
  std::shared_ptr<base::Asset> model_asset_;
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::gpu::GPUBackend> backend_;
  std::shared_ptr<ml::Interpreter> interpreter_;

  std::vector<Pipeline> pipelines_;
  // Owned by the buffer manager.
  std::vector<thorium::ImageBuffer<unsigned char>*> inputs_;
  std::vector<thorium::ImageBuffer<unsigned char>*> outputs_;
  thorium::ImageBuffer<unsigned char>* blurred_ = nullptr;
  thorium::ImageBuffer<unsigned char>* horizontal_ = nullptr;
  thorium::Buffer<float>* blur_weights_ = nullptr;
  thorium::ImageBuffer<unsigned char>* network_image_ = nullptr;
  thorium::ImageBuffer<unsigned char>* network_mask_ = nullptr;
  thorium::ImageBuffer<unsigned char>* full_mask_ = nullptr;
  thorium::ImageBuffer<unsigned char>* matte_ = nullptr;
};

}  // namespace veltrix
