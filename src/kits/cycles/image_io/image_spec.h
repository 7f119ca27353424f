// The description of an image: size, channels and data type.
#pragma once

#include <string>
#include <vector>

#include "kits/cycles/image_io/param_value.h"
#include "kits/cycles/image_io/type_desc.h"

namespace ccl {

class ImageSpec {
 public:
  // An empty (0 x 0, no channels) spec of data type `format`.
  explicit ImageSpec(TypeDesc format = TypeUnknown);
  ImageSpec(int xres, int yres, int nchans, TypeDesc format = TypeUnknown);

  int width = 0, height = 0, depth = 1;
  int tile_width = 0, tile_height = 0, tile_depth = 1;
  int nchannels = 0;
  TypeDesc format;
  std::vector<TypeDesc> channelformats;
  std::vector<std::string> channelnames;
  int alpha_channel = -1, z_channel = -1;
  bool deep = false;
  std::vector<ParamValue> extra_attribs;

  // format.size(). Per-channel formats are not supported: a non-empty
  // channelformats writes the "channelformats.empty()" check line, and the
  // answer is still format.size().
  size_t channel_bytes() const;
  // nchannels x channel_bytes() (0 for a negative count); same check line.
  size_t pixel_bytes() const;
  // width x pixel_bytes() (0 for a negative width); same check line.
  size_t scanline_bytes() const;

  // Attribute storage is not supported: a "not implemented" line, nothing
  // stored.
  void attribute(const std::string& name, int value);
  void attribute(const std::string& name, const std::string& value);

  // Not supported: a "not implemented" line; the default is returned.
  int get_int_attribute(const std::string& name, int default_value = 0) const;
  float get_float_attribute(const std::string& name, float default_value = 0.0f) const;
  std::string get_string_attribute(const std::string& name, const std::string& default_value = "") const;
};

}  // namespace ccl
