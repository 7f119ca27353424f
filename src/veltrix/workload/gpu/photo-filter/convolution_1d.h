// One-dimensional convolutions of the photo filter: the Gaussian blur and
// the horizontal and vertical motion blurs, along the rows or the columns
// as the class (not the operation) says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "thorium/buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// `dim` equal weights 1.0f / dim. An even dim (0 included) fails the check
// "dim % 2 == 1" (veltrix::CheckException).
std::vector<float> motion_blur_kernel_1d(uint64_t dim);

class Convolution1D : public FilterTechnique {
 public:
  // Operation types "gaussian blur" ("sigma": the weights of
  // base::gaussian_kernel(sigma, 0.001)), "horizontal motion blur" and
  // "vertical motion blur" ("kernel dim"). Any other type logs "Filter {}
  // is not available" and fails the check "false". The definition is not
  // read.
  Convolution1D(const json::Value& operation, const json::Value& definition, int width,
                int height, thorium::ImageBuffer<unsigned char>* source,
                thorium::ImageBuffer<unsigned char>* destination,
                thorium::BufferManager* buffers);

  // Records kernel_name() with (width, height, source, pitch, destination,
  // pitch, weights, weight count).
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;
  virtual std::string kernel_name() const = 0;

  thorium::Buffer<float>* weights() const { return weights_; }
  thorium::Kernel* kernel() const { return kernel_; }

 private:
  thorium::Buffer<float>* weights_ = nullptr;
  thorium::Kernel* kernel_ = nullptr;
};

// Along the rows: "convolve_horizontal".
class HorizontalConvolution : public Convolution1D {
 public:
  using Convolution1D::Convolution1D;
  std::string kernel_name() const override { return "convolve_horizontal"; }
};

// Along the columns: "convolve_vertical".
class VerticalConvolution : public Convolution1D {
 public:
  using Convolution1D::Convolution1D;
  std::string kernel_name() const override { return "convolve_vertical"; }
};

}  // namespace veltrix
