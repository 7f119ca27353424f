/*
 * Describes an image and derives byte sizes from its dimensions, channel count and data type. The
 * size methods use only the common format, even when per-channel formats are present. Attribute
 * setters store nothing and getters return the caller's default.
 */
#include "kits/cycles/image_io/image_spec.h"

#include "kits/cycles/image_io/stub.h"

namespace ccl {

ImageSpec::ImageSpec(TypeDesc f) : format(f) {}

ImageSpec::ImageSpec(int xres, int yres, int nchans, TypeDesc f)
    : width(xres), height(yres), nchannels(nchans), format(f) {}

size_t ImageSpec::channel_bytes() const {
  CCL_CHECK_LINE(channelformats.empty());
  return format.size();
}

// Four FLOAT channels give 4 x 4 = 16 bytes. A negative count is caught before the cast, which
// would turn it into a huge size.
size_t ImageSpec::pixel_bytes() const {
  CCL_CHECK_LINE(channelformats.empty());
  return nchannels < 0 ? 0 : static_cast<size_t>(nchannels) * format.size();
}

size_t ImageSpec::scanline_bytes() const {
  CCL_CHECK_LINE(channelformats.empty());
  if (width < 0 || nchannels < 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(nchannels) * format.size();
}

void ImageSpec::attribute(const std::string&, int) { CCL_NOT_IMPLEMENTED(); }

void ImageSpec::attribute(const std::string&, const std::string&) { CCL_NOT_IMPLEMENTED(); }

int ImageSpec::get_int_attribute(const std::string&, int default_value) const {
  CCL_NOT_IMPLEMENTED();
  return default_value;
}

float ImageSpec::get_float_attribute(const std::string&, float default_value) const {
  CCL_NOT_IMPLEMENTED();
  return default_value;
}

std::string ImageSpec::get_string_attribute(const std::string&, const std::string& default_value) const {
  CCL_NOT_IMPLEMENTED();
  return default_value;
}

}  // namespace ccl
