/*
 * Prepares the weights of a one-dimensional blur on the host and records the kernel that applies
 * them. The constructor picks the weights from the operation type, while the axis comes from the
 * subclass through kernel_name(). The weights reach the device only if the constructor has run
 * before device memory is allocated, and apply() after it.
 */
#include "veltrix/workload/gpu/photo-filter/convolution_1d.h"

#include "base/image/gaussian_blur.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {
// Gaussian taps at or below this weight are dropped (not given back).
constexpr float kGaussianThreshold = 0.001f;
}  // namespace

std::vector<float> motion_blur_kernel_1d(uint64_t dim) {
  VELTRIX_CHECK(dim % 2 == 1);
  // The weights add up to 1, so brightness is kept: dim 5 gives five taps of 0.2. An odd dim
  // leaves one tap in the centre and dim / 2 on either side.
  return std::vector<float>(dim, 1.0f / static_cast<float>(dim));
}

Convolution1D::Convolution1D(const json::Value& operation, const json::Value& /*definition*/,
                             int width, int height,
                             thorium::ImageBuffer<unsigned char>* source,
                             thorium::ImageBuffer<unsigned char>* destination,
                             thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  const std::string type = operation["type"].get<std::string>();
  std::vector<float> w;
  if (type == "gaussian blur") {
    w = base::gaussian_kernel(operation["sigma"].get<float>(), kGaussianThreshold);
  } else if (type == "horizontal motion blur" || type == "vertical motion blur") {
    w = motion_blur_kernel_1d(operation["kernel dim"].get<unsigned long>());
  } else {
    LOG(ERROR) << "Filter " << type << " is not available";
    VELTRIX_CHECK(false);
  }
  weights_ = buffers->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  weights_->host() = std::move(w);
}

void Convolution1D::apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                          const std::string& queue_name) {
  // The tap count is taken from the buffer, since for a Gaussian it depends on sigma and the
  // threshold.
  const int32_t n = static_cast<int32_t>(weights_->size());
  kernel_ = kernels->add_kernel(kPhotoFilterProgram, kernel_name(), queue_name, width_, height_,
                                source_, pitch(source_), destination_, pitch(destination_),
                                weights_, n);
  schedule(kernel_, optimizer);
}

}  // namespace veltrix
