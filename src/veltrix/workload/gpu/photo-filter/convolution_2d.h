// Two-dimensional convolution of the photo filter: the diagonal motion blur
// and the sharpening.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "thorium/buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// Fills `weights` with a dim x dim matrix, 1.0f / dim on the main diagonal
// (top left to bottom right) and 0 elsewhere; returns (dim, dim). An even
// dim fails the check "dim % 2 == 1" (veltrix::CheckException).
std::pair<int, int> motion_blur_kernel_2d(std::vector<float>& weights, uint64_t dim);

class Convolution2D : public FilterTechnique {
 public:
  // Operation types "diagonal motion blur" ("kernel dim") and "sharpen"
  // (the 3 x 3 matrix 0, -1, 0, -1, 5, -1, 0, -1, 0; no parameter). Any
  // other type logs "Filter {} is not available" and fails the check
  // "false". The definition is not read.
  Convolution2D(const json::Value& operation, const json::Value& definition, int width,
                int height, thorium::ImageBuffer<unsigned char>* source,
                thorium::ImageBuffer<unsigned char>* destination,
                thorium::BufferManager* buffers);

  // Records "convolve_2d" with (width, height, source, pitch, destination,
  // pitch, weights, kernel width, kernel height).
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;

  thorium::Buffer<float>* weights() const { return weights_; }
  thorium::Kernel* kernel() const { return kernel_; }
  int kernel_width() const { return kernel_width_; }
  int kernel_height() const { return kernel_height_; }

 private:
  thorium::Buffer<float>* weights_ = nullptr;
  thorium::Kernel* kernel_ = nullptr;
  int32_t kernel_width_ = 0;
  int32_t kernel_height_ = 0;
};

}  // namespace veltrix
