/*
 * Maps layouts to channel counts and back, but the way back loses the sample order: BGRA gives 4,
 * and 4 gives RGBA.
 */
#include "base/image/image_format.h"

#include "base/check_exception.h"

namespace base {

int format_channels(ImageFormat format) {
  switch (format) {
    case kImageFormatGrayscale:
      return 1;
    case kImageFormatRGB:
      return 3;
    case kImageFormatRGBA:
    case kImageFormatBGRA:
      return 4;
    default:
      // The literal does not affect the result; false alone makes the check fail.
      BASE_CHECK(false && "Unsupported format");
  }
  return 0;
}

ImageFormat channels_format(int channels) {
  switch (channels) {
    case 1:
      return kImageFormatGrayscale;
    case 3:
      return kImageFormatRGB;
    case 4:
      return kImageFormatRGBA;
    default:
      return kImageFormatNone;
  }
}

}  // namespace base
