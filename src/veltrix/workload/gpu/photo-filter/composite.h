// The photo filter's composite: an overlay photograph laid over the picture
// by the overlay's alpha.
#pragma once

#include <string>

#include "base/json.h"
#include "thorium/image_buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// Where the photo filter's photographs and overlays live in the archive.
inline constexpr const char* kPhotoFilterAssetFolder = "/workload/gpu/photo-filter/";

class Composite : public FilterTechnique {
 public:
  // Type "composite" decodes the asset named by "filename" (under the
  // photo filter's folder) as RGBA into an overlay buffer of its own, even
  // when another composite names the same file. The overlay must be exactly
  // width x height (the check "overlay.width() == width_ &&
  // overlay.height() == height_", after an ERROR naming both sizes). Any
  // other type logs "Filter {} is not available" and fails the check
  // "false"; a missing asset throws the asset manager's error.
  Composite(const json::Value& operation, const json::Value& definition, int width, int height,
            thorium::ImageBuffer<unsigned char>* source,
            thorium::ImageBuffer<unsigned char>* destination, thorium::BufferManager* buffers);

  // Records "composite" with (width, height, source, pitch, overlay, pitch,
  // destination, pitch).
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;

  thorium::ImageBuffer<unsigned char>* overlay() const { return overlay_; }
  thorium::Kernel* kernel() const { return kernel_; }

 private:
  thorium::ImageBuffer<unsigned char>* overlay_ = nullptr;
  thorium::Kernel* kernel_ = nullptr;
};

}  // namespace veltrix
