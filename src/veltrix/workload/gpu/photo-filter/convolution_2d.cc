/*
 * Builds a weight matrix on the host and records the kernel that convolves the picture with it.
 * The constructor stores the matrix row by row in a buffer, along with its width and height, and
 * apply() passes all three on, so matrix and dimensions must stay in step. As with the other
 * techniques, device memory is allocated between the two calls.
 */
#include "veltrix/workload/gpu/photo-filter/convolution_2d.h"

#include "base/image/convolve.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

std::pair<int, int> motion_blur_kernel_2d(std::vector<float>& weights, uint64_t dim) {
  VELTRIX_CHECK(dim % 2 == 1);
  const float weight = 1.0f / static_cast<float>(dim);
  weights.assign(dim * dim, 0.0f);
  // Index i * dim + i steps by dim + 1 along the diagonal: for dim 3, elements 0, 4 and 8 become
  // 1/3 and the other six stay 0, so the weights add up to 1.
  for (uint64_t i = 0; i < dim; ++i) weights[i * dim + i] = weight;
  return {static_cast<int>(dim), static_cast<int>(dim)};
}

Convolution2D::Convolution2D(const json::Value& operation, const json::Value& /*definition*/,
                             int width, int height,
                             thorium::ImageBuffer<unsigned char>* source,
                             thorium::ImageBuffer<unsigned char>* destination,
                             thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  const std::string type = operation["type"].get<std::string>();
  weights_ = buffers->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  if (type == "diagonal motion blur") {
    // Fills the buffer's host vector in place and takes the dimensions from the same call, so the
    // two agree.
    std::tie(kernel_width_, kernel_height_) =
        motion_blur_kernel_2d(weights_->host(), operation["kernel dim"].get<unsigned long>());
  } else if (type == "sharpen") {
    weights_->host().assign(base::kSharpenKernel, base::kSharpenKernel + 9);
    kernel_width_ = kernel_height_ = 3;
  } else {
    LOG(ERROR) << "Filter " << type << " is not available";
    VELTRIX_CHECK(false);
  }
}

void Convolution2D::apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                          const std::string& queue_name) {
  kernel_ = kernels->add_kernel(kPhotoFilterProgram, "convolve_2d", queue_name, width_, height_,
                                source_, pitch(source_), destination_, pitch(destination_),
                                weights_, kernel_width_, kernel_height_);
  schedule(kernel_, optimizer);
}

}  // namespace veltrix
