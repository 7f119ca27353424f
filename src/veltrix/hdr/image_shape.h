// Output images that keep their buffer while their shape stays the same.
#pragma once

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace veltrix::hdr {

// Makes `image` a width x height image in `format` with rows `alignment`
// samples apart; a new (uninitialised) buffer only when the width, height,
// channel count or alignment differ from what it has.
template <typename T>
void reshape_image(base::Image<T>* image, int width, int height, base::ImageFormat format,
                   int alignment) {
  if (image->width() == width && image->height() == height &&
      image->channels() == base::format_channels(format) && image->alignment() == alignment)
    return;
  *image = base::Image<T>(width, height, format, alignment);
}

}  // namespace veltrix::hdr
