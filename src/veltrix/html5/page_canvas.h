// A page's drawing target: an RGBA image (bytes R, G, B, A) with an
// Anti-Grain Geometry renderer over its pixels.
#pragma once

#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>

#include "base/image/image.h"

namespace veltrix::html5 {

class PageCanvas {
 public:
  // Empty image; the renderer's clip box is empty.
  PageCanvas();

  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  // Gives the canvas a width x height RGBA image with rows 256 bytes
  // aligned. The same size keeps the buffer and its pixels; a new size gets
  // a new, zero-filled buffer.
  void resize(int width, int height);

  base::Image<unsigned char>& image() { return image_; }
  const base::Image<unsigned char>& image() const { return image_; }
  agg::renderer_base<agg::pixfmt_rgba32>& renderer() { return renderer_; }

 private:
  agg::rendering_buffer buffer_;
  agg::pixfmt_rgba32 pixels_;
  agg::renderer_base<agg::pixfmt_rgba32> renderer_;
  base::Image<unsigned char> image_;
};

}  // namespace veltrix::html5
