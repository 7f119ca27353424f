// The photo filter's blend step: every pixel blended with one constant
// colour in one of the six blend modes of the image library.
#pragma once

#include <array>
#include <string>
#include <unordered_map>

#include "base/image/blend.h"
#include "base/json.h"
#include "thorium/buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// The names of the filter files: "color-dodge", "hard-light", "hue",
// "lighten", "overlay", "screen"; "background", "foreground". Read-only.
const std::unordered_map<std::string, base::BlendMode>& blend_mode_names();
const std::unordered_map<std::string, base::BlendColorMode>& blend_color_mode_names();

// The value of `name` in its table. A name that is not there gives 0
// ("color-dodge", "background"), as the filter files have always relied
// on, and logs a WARNING the first time that name is seen. Thread-safe.
base::BlendMode blend_mode_from_name(const std::string& name);
base::BlendColorMode blend_color_mode_from_name(const std::string& name);

// The first four elements of `array` as floats; each must lie in 0..1 (the
// check "color[i] >= 0.0f && color[i] <= 1.0f", tested as each is read).
// Further elements are ignored.
std::array<float, 4> parse_rgba_color(const json::Value& array);

class Blend : public FilterTechnique {
 public:
  // Type "blend" reads "color", "mode" and "color-mode" from the operation;
  // the looks "1977", "brannan", "kelvin" and "maven" from the definition.
  // Any other type logs "Filter {} is not available" and fails the check
  // "false".
  Blend(const json::Value& operation, const json::Value& definition, int width, int height,
        thorium::ImageBuffer<unsigned char>* source,
        thorium::ImageBuffer<unsigned char>* destination, thorium::BufferManager* buffers);

  // Records "blend" with (width, height, source, pitch, destination, pitch,
  // colour, blend mode, colour mode).
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;

  base::BlendMode blend_mode() const { return base::BlendMode(blend_mode_); }
  base::BlendColorMode color_mode() const { return base::BlendColorMode(color_mode_); }
  thorium::Buffer<float>* color() const { return color_; }
  thorium::Kernel* kernel() const { return kernel_; }

 private:
  int32_t blend_mode_ = 0;
  int32_t color_mode_ = 0;
  thorium::Buffer<float>* color_ = nullptr;
  thorium::Kernel* kernel_ = nullptr;
};

}  // namespace veltrix
