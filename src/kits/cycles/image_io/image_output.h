// The abstract image writer of the kit's image layer.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "kits/cycles/image_io/image_spec.h"
#include "kits/cycles/image_io/type_desc.h"

namespace ccl {

using stride_t = int64_t;
// Stride value meaning "contiguous": pixel bytes for x, x stride x width
// for y.
inline constexpr stride_t AutoStride = std::numeric_limits<stride_t>::min();

class ImageOutput {
 public:
  // A writer for `filename` by its extension: ".png" exactly (case-sensitive,
  // as std::filesystem::path::extension gives it, so ".png" alone has none)
  // gives a PNG writer; every other name gives null.
  static std::unique_ptr<ImageOutput> create(const std::string& filename);

  virtual ~ImageOutput();

  // The file format's name.
  virtual const char* format_name() const = 0;
  // Whether the writer supports a feature ("alpha", "tiles", ...); none here.
  virtual bool supports(std::string_view feature) const;
  // Opens `name` for writing an image described by `spec`.
  virtual bool open(const std::string& name, const ImageSpec& spec) = 0;
  // The spec given to open().
  virtual const ImageSpec& spec() const;
  // Ends the file.
  virtual bool close() = 0;
  // Writes the whole image from `data` of type `format`, rows `ystride`
  // bytes apart (may be negative), pixels `xstride` bytes apart.
  virtual bool write_image(TypeDesc format, const void* data, stride_t xstride = AutoStride,
                           stride_t ystride = AutoStride, stride_t zstride = AutoStride) = 0;
  // Tiled writing is not supported: a "not implemented" line and false.
  virtual bool write_tiles(int xbegin, int xend, int ybegin, int yend, int zbegin, int zend, TypeDesc format,
                           const void* data, stride_t xstride = AutoStride, stride_t ystride = AutoStride,
                           stride_t zstride = AutoStride);

  // Error texts are not kept: a "not implemented" line and "".
  std::string geterror() const;

 protected:
  ImageOutput();

  ImageSpec spec_;
};

}  // namespace ccl
