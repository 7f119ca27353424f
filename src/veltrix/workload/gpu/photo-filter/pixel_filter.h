// The photo filter's colour-matrix step: brightness, contrast, saturation,
// sepia, hue rotation, or the product of a list of them for a named look.
#pragma once

#include <string>

#include "base/image/filter.h"
#include "base/json.h"
#include "thorium/buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// The base library's matrix for "brightness", "contrast", "saturate",
// "sepia" or "rotate-hue" (factor in degrees). Any other name logs "Filter
// {} is not available" and fails the check "false".
base::FilterMatrix filter_matrix_by_name(const std::string& name, float factor);

// The product of definition["filter-matrix"] (objects with "type" and
// "factor"), so that it applies entry 0 first, then entry 1, and so on. An
// empty list fails the check "matrix_list_size > 0".
base::FilterMatrix filter_matrix_from_list(const json::Value& definition);

// The 20 floats the kernel reads: rows 0..3 of columns 0..3, then the four
// offsets (column 4 of rows 0..3). Row 4 is not passed.
void pack_filter_matrix(const base::FilterMatrix& matrix, float* out);

class PixelFilter : public FilterTechnique {
 public:
  // Types "brightness", "contrast", "saturate", "sepia", "rotate-hue" read
  // the operation's "factor"; the looks "1977", "brannan" and "maven" read
  // the definition's "filter-matrix". Any other type throws
  // thorium::ThoriumException "Requested photo filter, {}, is not
  // available".
  PixelFilter(const json::Value& operation, const json::Value& definition, int width, int height,
              thorium::ImageBuffer<unsigned char>* source,
              thorium::ImageBuffer<unsigned char>* destination, thorium::BufferManager* buffers);

  // Records "pixel_filter" with (width, height, source, pitch, destination,
  // pitch, matrix).
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;

  thorium::Buffer<float>* matrix() const { return matrix_; }
  thorium::Kernel* kernel() const { return kernel_; }

 private:
  thorium::Buffer<float>* matrix_ = nullptr;
  thorium::Kernel* kernel_ = nullptr;
};

}  // namespace veltrix
