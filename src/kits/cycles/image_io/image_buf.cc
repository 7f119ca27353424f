/*
 * Pairs an image description with the caller's pixels and strides, so write() can pass them to an
 * ImageOutput in one call.
 */
#include "kits/cycles/image_io/image_buf.h"

namespace ccl {

ImageBuf::ImageBuf(const ImageSpec& image_spec, void* pixels, stride_t xstride, stride_t ystride, stride_t zstride)
    : spec_(&image_spec), pixels_(pixels), xstride_(xstride), ystride_(ystride), zstride_(zstride) {}

bool ImageBuf::write(ImageOutput* out) const {
  return out->write_image(spec_->format, pixels_, xstride_, ystride_, zstride_);
}

}  // namespace ccl
