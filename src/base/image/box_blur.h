// Box blur whose radius varies per pixel with a guide image.
#pragma once

#include "base/image/image.h"

namespace base {

// Each pixel's channels 0..2 become the truncated mean of the source over
// the square window of radius |guide - reference| * strength / 510
// (truncated) around it, cut (not shifted) at the image borders; radius 0
// keeps the source values, a guide difference of 255 gives strength / 2.
// Only channel 0 of the guide is read, at the pixel's own coordinates.
// Channel 3 of a four-channel image is copied from the source. The result
// has the source's size, format and row alignment. Fails a check
// (base::CheckException) for a source of other than 3 or 4 channels, a
// negative strength, or a guide smaller than the source.
Image<unsigned char> variable_radius_box_blur(const Image<unsigned char>& src,
                                              const Image<unsigned char>& guide, int reference,
                                              int strength);

}  // namespace base
