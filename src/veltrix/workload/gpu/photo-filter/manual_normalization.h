// The photo filter's manual levels: colours stretched between a given black
// point and white point.
#pragma once

#include <array>
#include <string>

#include "base/json.h"
#include "thorium/buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// The first three elements of `array` as floats; each must lie in 0..1 (the
// check "color[i] >= 0.0f && color[i] <= 1.0f", tested as each is read).
// Further elements are ignored.
std::array<float, 3> parse_rgb_color(const json::Value& array);

class ManualNormalization : public FilterTechnique {
 public:
  // Type "manual-levels" reads "black-point" then "white-point". White must
  // lie above black in every channel (the check "white[c] > black[c]"):
  // equal points would divide by zero. Any other type logs "Filter {} is
  // not available" and fails the check "false".
  ManualNormalization(const json::Value& operation, const json::Value& definition, int width,
                      int height, thorium::ImageBuffer<unsigned char>* source,
                      thorium::ImageBuffer<unsigned char>* destination,
                      thorium::BufferManager* buffers);

  // Records "manual_normalization" with (width, height, source, pitch,
  // destination, pitch, levels).
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;

  // Black R, G, B, 0, white R, G, B, 1.
  thorium::Buffer<float>* levels() const { return levels_; }
  thorium::Kernel* kernel() const { return kernel_; }

 private:
  thorium::Buffer<float>* levels_ = nullptr;
  thorium::Kernel* kernel_ = nullptr;
};

}  // namespace veltrix
