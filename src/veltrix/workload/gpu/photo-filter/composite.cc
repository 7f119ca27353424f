/*
 * Loads an overlay picture and records the kernel that combines it with the source into the
 * destination. The constructor does the host work: it checks the operation type, reserves a buffer
 * through the buffer manager and fills its host side with the decoded asset. Device memory must be
 * allocated between construction and apply(), which binds the three images with their pitches.
 */
#include "veltrix/workload/gpu/photo-filter/composite.h"

#include <utility>

#include "base/asset_manager.h"
#include "base/image/image_format.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {
// Used for both the overlay buffer and the decoded asset, so that the image moved into the buffer
// has the row alignment the buffer was created with.
constexpr int kRowAlignment = 256;
}  // namespace

Composite::Composite(const json::Value& operation, const json::Value&, int width, int height,
                     thorium::ImageBuffer<unsigned char>* source,
                     thorium::ImageBuffer<unsigned char>* destination,
                     thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  const std::string type = operation["type"].get<std::string>();
  if (type != "composite") {
    LOG(ERROR) << "Filter " << type << " is not available";
    VELTRIX_CHECK(false);
  }
  const std::string filename = operation["filename"].get<std::string>();
  overlay_ = buffers->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                       thorium::kMemoryReadOnly, true, false, width, height,
                                       kRowAlignment);
  // Decoded as RGBA whatever the file holds: the kernel reads four
  // channels, and an overlay of another size would be read out of bounds.
  base::Image<unsigned char> overlay = base::AssetManager::instance()->find_image(
      base::AssetPath(kPhotoFilterAssetFolder + filename), base::kImageFormatRGBA, kRowAlignment);
  if (overlay.width() != width_ || overlay.height() != height_) {
    LOG(ERROR) << "Composite overlay " << filename << " is " << overlay.width() << " x "
               << overlay.height() << " but the photograph is " << width_ << " x " << height_;
  }
  VELTRIX_CHECK(overlay.width() == width_ && overlay.height() == height_);
  // The size check has to come before this move, which leaves `overlay` in a moved-from state.
  overlay_->host() = std::move(overlay);
}

void Composite::apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                      const std::string& queue_name) {
  kernel_ = kernels->add_kernel(kPhotoFilterProgram, "composite", queue_name, width_, height_,
                                source_, pitch(source_), overlay_, pitch(overlay_), destination_,
                                pitch(destination_));
  schedule(kernel_, optimizer);
}

}  // namespace veltrix
