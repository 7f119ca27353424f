/*
 * Stacks an Anti-Grain Geometry buffer, pixel format and clipping renderer over one image. Each
 * layer refers to the one below, so a resize replaces the image first and then re-attaches them
 * from the bottom up.
 */
#include "veltrix/html5/page_canvas.h"

#include <cstring>

namespace veltrix::html5 {

namespace {
constexpr int kRowAlignment = 256;
}

PageCanvas::PageCanvas() : pixels_(buffer_), renderer_(pixels_) {
  renderer_.reset_clipping(false);
}

void PageCanvas::resize(int width, int height) {
  if (image_.data() != nullptr && image_.width() == width && image_.height() == height) return;
  image_ = base::Image<unsigned char>(width, height, base::kImageFormatRGBA, kRowAlignment);
  // A fresh buffer starts defined: pages draw only where they have content.
  if (image_.data() != nullptr) std::memset(image_.data(), 0, image_.bytes());
  buffer_.attach(image_.data(), static_cast<unsigned>(width), static_cast<unsigned>(height),
                 image_.stride());
  pixels_.attach(buffer_);
  renderer_.attach(pixels_);
  // Clip bounds are inclusive: a width of 800 allows x from 0 to 799.
  renderer_.clip_box(0, 0, width - 1, height - 1);
}

}  // namespace veltrix::html5
